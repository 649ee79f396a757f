/*
 * Reads the program's settings from environment variables with built-in fallbacks. loadSettings
 * takes the lookup as a function, so values can come from elsewhere than the process environment,
 * while settings() uses the real one.
 */
#include "core/settings.h"

#include <cstdlib>
#include <string_view>

namespace ombrix {
namespace {

std::string pick(const char* (*getenv)(const char*), const char* var, bool dev, const char* devValue,
                 const char* fallback) {
  // A variable that is set but empty counts as not set.
  if (const char* v = getenv(var); v && *v) return v;
  // Without a development value the normal fallback holds in development too.
  if (dev && devValue) return devValue;
  return fallback;
}

std::vector<std::string> splitComma(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    auto comma = s.find(',');
    auto item = s.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    // Blank items are dropped: "a, ,b" gives "a" and "b".
    if (!item.empty()) out.emplace_back(item);
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

const char* processGetenv(const char* name) { return std::getenv(name); }

}  // namespace

Settings loadSettings(const char* (*getenv)(const char*)) {
  const char* env = getenv("X_OMBRIX_ENV");
  bool dev = env && std::string_view(env) == "dev";
  Settings s;
  s.apiUrl = pick(getenv, "OMBRIX_API_URL", dev, "http://localhost:8089", "https://api.ombrix.com");
  s.webUrl = pick(getenv, "OMBRIX_WEB_URL", dev, "https://localhost:3000", "https://app.ombrix.com");
  s.assetsUrl = pick(getenv, "OMBRIX_ASSETS_URL", dev, nullptr, "https://assets.ombrix.com");
  s.homeUrl = pick(getenv, "OMBRIX_HOME_URL", dev, nullptr, "https://www.ombrix.com");
  s.probeAddr = pick(getenv, "OMBRIX_PROBE_ADDR", dev, nullptr, "8.8.8.8:53");
  s.extensionIds = splitComma(pick(getenv, "OMBRIX_EXTENSION_IDS", dev, nullptr,
                                   "hjcdkgmbkgoahkbfonlfnmlbmjmnfgah,pbjmkhbdldkgogppbllghpfbogpdkhbm"));
  if (const char* v = getenv("OMBRIX_IPC_MAX_FRAME"); v && *v) {
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    // The whole text must be a number of at least 4096. Otherwise, as with "4095" or "8k", the
    // default in Settings stays.
    if (end && *end == '\0' && n >= 4096) s.ipcMaxFrame = static_cast<std::size_t>(n);
  }
  return s;
}

const Settings& settings() {
  // Loaded once, on the first call, even with several threads; later changes to the environment
  // have no effect.
  static const Settings s = loadSettings(processGetenv);
  return s;
}

}  // namespace ombrix
