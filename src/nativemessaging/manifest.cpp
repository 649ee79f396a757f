/*
 * Builds the JSON manifest that names the host program and the extensions allowed to start it, and
 * overwrites the file under the user's home. The ids come from the same settings field that Start
 * checks callers against.
 */
#include "nativemessaging/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"

namespace ombrix::nativemessaging {

std::string manifestText(const std::vector<std::string>& extensionIds) {
  nlohmann::ordered_json m;
  m["name"] = "com.ombrix.desktop";
  m["description"] = "Ombrix Desktop";
  m["path"] = "/Applications/Ombrix.app/Contents/MacOS/native-messaging-client.sh";
  m["type"] = "stdio";
  m["allowed_origins"] = nlohmann::ordered_json::array();
  // CheckCaller compares against this same form, trailing slash included.
  for (auto& id : extensionIds) m["allowed_origins"].push_back("chrome-extension://" + id + "/");
  return m.dump(1, '\t');
}

void WriteNativeMessagingManifest() {
  std::string home;
  if (auto h = paths::homeDir()) home = *h;
  else log::error("unable to get home directory", h.error());
  std::string path = home + kManifestRelativePath;
  std::string text = manifestText(settings().extensionIds);
  // The browser runs the program this file names: never writable by other users.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  bool ok = fd >= 0;
  // The mode given to open applies only to a new file and is cut by the umask; fchmod also resets
  // an existing one.
  if (ok) {
    ::fchmod(fd, 0644);
    ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close stands first so that it runs even after a failed write.
    ok = (::close(fd) == 0) && ok;
  }
  if (!ok) log::error("unable to write NativeMessagingManifest");
}

}  // namespace ombrix::nativemessaging
