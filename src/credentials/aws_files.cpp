#include "credentials/aws_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <mutex>
#include <utility>

#include "core/paths.h"
#include "core/atomic_file.h"
#include "credentials/ini_document.h"
#include "core/os_error.h"

namespace ombrix::credentials {
namespace {

constexpr const char* kProfile = "ombrix";
constexpr const char* kConfigProfile = "profile ombrix";
constexpr const char* kRegion = "us-east-1";

// Overlapping rounds in this process must not interleave their read-edit-write.
std::mutex gEditMutex;

Result<std::string> awsFilePath(const char* name) {
  auto home = paths::homeDir();
  if (!home) return std::unexpected(home.error());
  return *home + "/.aws/" + name;
}

Result<std::string> readWhole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", path, errno));
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = osError("read", path, errno);
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

using Entries = std::initializer_list<std::pair<const char*, std::string_view>>;

// missingText: the error's leading text when the file is absent.
Status editFile(const std::string& path, const char* missingText, const char* section, Entries entries,
                std::ostream& out) {
  std::lock_guard lock(gEditMutex);
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    Error statError = osError("stat", path, e);
    if (e == ENOENT || e == ENOTDIR) return fail(std::string(missingText) + ": " + statError.text());
    return std::unexpected(statError);
  }

  auto text = readWhole(path);
  Result<IniDocument> doc = text ? IniDocument::Parse(*text) : std::unexpected(text.error());
  if (!doc) {
    Error e = text ? doc.error().wrap(path) : doc.error();
    out << "Fail to read file: " << e.text() << std::flush;
    return std::unexpected(e);
  }
  for (const auto& [key, value] : entries) {
    if (auto s = doc->Set(section, key, value); !s) return std::unexpected(s.error().wrap(path));
  }
  std::string updated = doc->Render();
  if (updated == *text) return {};
  return WriteFileAtomic(path, updated, 0666);
}

}  // namespace

Result<std::string> AwsCredentialsFilePath() { return awsFilePath("credentials"); }
Result<std::string> AwsConfigFilePath() { return awsFilePath("config"); }

Status LoadAndSaveCredentials(const std::string& username, const std::string& password, std::ostream& out) {
  auto path = AwsCredentialsFilePath();
  if (!path) return std::unexpected(path.error());
  return editFile(*path, "credentials file does not exist", kProfile,
                  {{"aws_access_key_id", username}, {"aws_secret_access_key", password}}, out);
}

Status LoadAndSaveConfig(std::ostream& out) {
  auto path = AwsConfigFilePath();
  if (!path) return std::unexpected(path.error());
  return editFile(*path, "config file does not exist", kConfigProfile, {{"region", kRegion}}, out);
}

}  // namespace ombrix::credentials
