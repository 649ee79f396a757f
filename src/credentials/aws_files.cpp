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
constexpr const char* kAccessKeyId = "aws_access_key_id";
constexpr const char* kSecretAccessKey = "aws_secret_access_key";
constexpr const char* kRegionKey = "region";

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

struct FileText {
  std::string text;
  bool exists = false;
};

// A missing file reads as empty, as the AWS tools read it.
Result<FileText> readOrEmpty(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return FileText{};
    return std::unexpected(osError("stat", path, errno));
  }
  auto text = readWhole(path);
  if (!text) return std::unexpected(text.error());
  return FileText{std::move(*text), true};
}

// The tools create ~/.aws when they first write; ours is private from the start.
Status ensureFolder(const std::string& path) {
  std::string dir = path.substr(0, path.rfind('/'));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(osError("mkdir", dir, errno));
  return {};
}

struct FileRole {
  const char* section;
  // The credentials file holds the data-store password: it ends 0600 whatever it had.
  bool secret;
};
constexpr FileRole kCredentials{kProfile, true};
constexpr FileRole kConfig{kConfigProfile, false};

// Reads the file (missing: empty), lets `edit` change it and writes it back when it changed.
// A file that cannot be read as INI is left untouched: "Fail to read file" goes to `out`.
template <class Edit>
Status editFile(const std::string& path, FileRole role, std::ostream& out, bool createMissing, Edit&& edit) {
  std::lock_guard lock(gEditMutex);
  auto file = readOrEmpty(path);
  if (file && !file->exists && !createMissing) return {};
  Result<IniDocument> doc = file ? IniDocument::Parse(file->text) : std::unexpected(file.error());
  if (!doc) {
    Error e = file ? doc.error().wrap(path) : doc.error();
    out << "Fail to read file: " << e.text() << std::flush;
    return std::unexpected(e);
  }
  if (auto st = edit(*doc); !st) return std::unexpected(st.error().wrap(path));
  std::string updated = doc->Render();
  if (file->exists && updated == file->text) {
    if (role.secret && ::chmod(path.c_str(), 0600) != 0) return std::unexpected(osError("chmod", path, errno));
    return {};
  }
  if (!file->exists) {
    if (auto st = ensureFolder(path); !st) return st;
  }
  return WriteFileAtomic(path, updated, 0600, role.secret ? ExistingMode::Replace : ExistingMode::Keep);
}

using Entries = std::initializer_list<std::pair<const char*, std::string_view>>;

Status setEntries(const std::string& path, FileRole role, Entries entries, std::ostream& out) {
  return editFile(path, role, out, true, [&](IniDocument& doc) -> Status {
    for (const auto& [key, value] : entries) {
      if (auto s = doc.Set(role.section, key, value); !s) return s;
    }
    return {};
  });
}

Status removeEntries(const std::string& path, FileRole role, std::initializer_list<const char*> keys,
                     std::ostream& out) {
  return editFile(path, role, out, false, [&](IniDocument& doc) -> Status {
    for (const char* key : keys) doc.Remove(role.section, key);
    return {};
  });
}

}  // namespace

Result<std::string> AwsCredentialsFilePath() { return awsFilePath("credentials"); }
Result<std::string> AwsConfigFilePath() { return awsFilePath("config"); }

Status LoadAndSaveCredentials(const std::string& username, const std::string& password, std::ostream& out) {
  auto path = AwsCredentialsFilePath();
  if (!path) return std::unexpected(path.error());
  return setEntries(*path, kCredentials, {{kAccessKeyId, username}, {kSecretAccessKey, password}}, out);
}

Status LoadAndSaveConfig(std::ostream& out) {
  auto path = AwsConfigFilePath();
  if (!path) return std::unexpected(path.error());
  return setEntries(*path, kConfig, {{kRegionKey, kRegion}}, out);
}

Status RemoveAwsProfile(std::ostream& out) {
  auto credentials = AwsCredentialsFilePath();
  if (!credentials) return std::unexpected(credentials.error());
  auto config = AwsConfigFilePath();
  if (!config) return std::unexpected(config.error());
  // Both files are tried; the first failure is reported.
  auto fromCredentials = removeEntries(*credentials, kCredentials, {kAccessKeyId, kSecretAccessKey}, out);
  auto fromConfig = removeEntries(*config, kConfig, {kRegionKey}, out);
  return fromCredentials ? fromConfig : fromCredentials;
}

}  // namespace ombrix::credentials
