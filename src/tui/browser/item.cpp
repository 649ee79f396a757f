/*
 * Builds the browser's rows from resources and words the description that tells where each one is
 * reached. NewItem draws a fresh key, while a copied Item keeps the key it had.
 */
#include "tui/browser/item.h"

#include <atomic>
#include <cctype>
#include <vector>

namespace ombrix::tui::browser {
namespace {

// Atomic because page loading builds rows inside a command, off the UI thread. It starts at 1, so
// the default key 0 belongs to no built row.
std::atomic<std::uint64_t> gNextRowKey{1};

}  // namespace

Item NewItem(const ipc::Resource& resource) {
  Item it;
  it.Name = resource.DisplayName;
  it.Technology = resource.Technology;
  it.Resource = resource;
  it.RowKey = gNextRowKey++;
  return it;
}

std::string Item::Description() const {
  std::vector<std::string> parts;
  const auto& r = Resource;
  if (Technology.HasProxy) {
    if (r.IsConnected) {
      std::string part = "connected and listening on 127.0.0.1:" + std::to_string(r.LocalPort);
      if (!r.LocalPath.empty()) part += " and " + r.LocalPath;
      parts.push_back(std::move(part));
    } else {
      parts.push_back("not connected");
    }
  }
  if (Technology.HasConfig) {
    if (r.IsConnected) {
      parts.push_back("configured in " + r.ConfigPath);
      if (r.IsCurrentContext) parts.push_back("current context");
    } else {
      parts.push_back("not configured");
    }
  }
  // With neither proxy nor configuration there is no state to tell; returning here also keeps
  // joined[0] below from being written on an empty string.
  if (parts.empty()) return Technology.Name;
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  joined[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(joined[0])));
  return Technology.Name + " (" + joined + ")";
}

}  // namespace ombrix::tui::browser
