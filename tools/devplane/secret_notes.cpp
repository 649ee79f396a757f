/*
 * Collects a value's lines under its label and adds them to the shared notes file in one write, or
 * does nothing when the environment variable is unset or empty. noteSecrets walks a whole state
 * and passes each value to noteSecret, which does the filtering and the writing.
 */
#include "devplane/secret_notes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace ombrix::devplane {

void noteSecret(std::string_view label, std::string_view value) {
  const char* folder = std::getenv("OMBRIX_TEST_ARTIFACTS");
  if (!folder || !*folder || value.empty()) return;
  std::string lines;
  for (std::size_t start = 0; start < value.size();) {
    // Without a further newline, find gives npos and min cuts it to the end of the value. For
    // "a\nb" the first pass takes "a" and moves start to 2, the second takes "b" and moves start
    // to 4, which ends the loop.
    std::size_t end = std::min(value.find('\n', start), value.size());
    std::string_view line = value.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.starts_with("-----")) continue;  // PEM armour is not the secret
    lines.append(label).append("\t").append(line).append("\n");
  }
  // The error_code overload doesn't throw; if the folder can't be made, open fails below and the
  // note is dropped.
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::path(folder) / "secrets";
  std::filesystem::create_directories(dir, ec);
  // A single append per secret: test processes running side by side share the file.
  int fd = ::open((dir / "devplane.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] auto n = ::write(fd, lines.data(), lines.size());
  ::close(fd);
}

void noteSecrets(const State& state) {
  if (!std::getenv("OMBRIX_TEST_ARTIFACTS")) return;
  for (const auto& t : state.tokens) noteSecret("devplane state token", t.token);
  for (const auto& k : state.apiKeys) noteSecret("devplane state API key", k.key);
  noteSecret("devplane database password", state.databaseCredentials.password);
  noteSecret("devplane hashed database password", state.databaseCredentials.hashedPassword);
  noteSecret("devplane state SSH key", state.sshKey);
  for (const auto& [device, pem] : state.deviceTrustKeys) noteSecret("devplane state device-trust key", pem);
}

}  // namespace ombrix::devplane
