/*
 * Finds per-user locations, asking the environment first and falling back to the password database
 * or to a directory under /tmp. GetLogDir and expandTilde build on homeDir and pass its error on
 * when no home is known.
 */
#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace ombrix::paths {
namespace {

const passwd* passwdEntry() {
  // Thread-local storage keeps the returned entry, and the strings it points into, alive after the
  // return; the next call on the same thread overwrites them.
  static thread_local passwd pw;
  static thread_local std::vector<char> buf(16384);
  passwd* out = nullptr;
  // A uid without an entry is not an error here: the call returns 0 and leaves out null, so
  // callers test the pointer.
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &out) != 0) return nullptr;
  return out;
}

}  // namespace

Result<std::string> homeDir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (const passwd* pw = passwdEntry(); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return fail("could not determine the home directory");
}

std::string currentUser() {
  if (const passwd* pw = passwdEntry(); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(geteuid());
}

Result<std::string> runtimeDir() {
  if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x);
  std::string dir = "/tmp/ombrix-" + std::to_string(geteuid());
  // A directory left by an earlier run is accepted at this point and judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("create runtime directory " + dir + ": " + std::strerror(errno));
  struct stat st{};
  // lstat does not follow a symbolic link, so a link under this name fails the directory test.
  if (::lstat(dir.c_str(), &st) != 0) return fail("stat runtime directory " + dir + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
    return fail("runtime directory " + dir + " is not a private directory of this user");
  return dir;
}

Result<std::string> GetLogDir() {
  auto home = homeDir();
  if (!home) return fail(home.error());
  std::filesystem::path dir = std::filesystem::path(*home) / "AppData" / "Local" / "Ombrix" / "Logs";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("mkdir " + dir.string() + ": " + ec.message());
  // The logs are the user's own: nobody else may list or read them, whatever the umask.
  ::chmod(dir.c_str(), 0700);
  return dir.string();
}

Result<std::string> expandTilde(const std::string& path) {
  // "~name/x" is returned unchanged, as only the user's own home is known here.
  if (path != "~" && !path.starts_with("~/")) return path;
  auto home = homeDir();
  if (!home) return fail(home.error());
  return *home + path.substr(1);
}

}  // namespace ombrix::paths
