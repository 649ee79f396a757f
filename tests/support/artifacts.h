#pragma once
// What a test leaves behind for the secret scan. When OMBRIX_TEST_ARTIFACTS names a folder,
// logs and program outputs are copied to <folder>/<binary>.<Suite>.<Test>/ before the test's
// temporary folders go, and fixtures note the secrets they made up in <folder>/secrets/.
// Without the variable every call does nothing.
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::testing::artifacts {

bool enabled();

// The ctest name of the running test ("cli_e2e_test.CliSession.SignsIn"), or of the suite
// or the binary outside a test; safe as a file name.
std::string testName();

// Copies the file to name (relative; "/" makes sub-folders). Keeping the same file again
// refreshes the same copy. A missing file is not an error.
void keepFile(const std::string& path, const std::string& name);
// Every log and output file under dir (*.log, *.out, *.err, rotated logs, the log folder).
void keepLogsUnder(const std::string& dir, const std::string& name);
// Writes text under a numbered name.
void keepText(const std::string& name, std::string_view text);

// A finished command's outputs. Standard output is marked intended (suffix ".intended",
// skipped by the scan) for the ombrix commands that print a secret by design.
void keepCommandOutput(const std::vector<std::string>& argv, std::string_view out, std::string_view err);
// argv[0] is ombrix and the command is `auth token`, `auth credentials` or `decrypt`.
bool printsSecretsByDesign(const std::vector<std::string>& argv);

// A secret the scan must not find outside intended outputs. A multi-line value (a PEM key)
// is noted line by line, without its "-----" armour lines.
void noteSecret(std::string_view label, std::string_view value);

}  // namespace ombrix::testing::artifacts
