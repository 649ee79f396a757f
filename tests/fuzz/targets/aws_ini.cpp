// The AWS tools' shared files as the user may have left them: parsed, rendered byte for byte
// when untouched, and given the platform's profile the way the agent does it; doing that twice
// must change nothing more. First byte: bit 0 edits the config file instead of the credentials.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <stdlib.h>

#include "check.h"
#include "credentials/aws_files.h"
#include "credentials/ini_document.h"
#include "fuzz_input.h"
#include "scratch_dir.h"

namespace {

using namespace ombrix;
using namespace ombrix::credentials;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The editors find the files under the home folder.
  ::setenv("HOME", fuzz::scratchDir().c_str(), 1);
  std::filesystem::create_directories(fuzz::scratchDir() + "/.aws");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  bool config = in.byte() & 1;
  std::string user(in.piece()), password(in.piece());
  std::string_view text = in.rest();

  auto doc = IniDocument::Parse(text);
  if (doc) FUZZ_CHECK(doc->Render() == text, "an untouched file renders byte for byte");

  auto path = config ? AwsConfigFilePath() : AwsCredentialsFilePath();
  FUZZ_CHECK(path.has_value(), "the files have a place");
  fuzz::writeFile(*path, text);
  std::ostringstream out;
  auto edit = [&] { return config ? LoadAndSaveConfig(out) : LoadAndSaveCredentials(user, password, out); };
  if (!edit()) return 0;
  std::string edited = readFile(*path);
  auto again = IniDocument::Parse(edited);
  FUZZ_CHECK(again.has_value(), "an edited file parses");
  FUZZ_CHECK(again->Render() == edited, "an edited file renders byte for byte");
  FUZZ_CHECK(edit().has_value(), "editing an edited file works");
  FUZZ_CHECK(readFile(*path) == edited, "editing twice changes nothing more");
  return 0;
}
