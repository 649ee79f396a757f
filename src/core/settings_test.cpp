/*
 * Checks the settings rules by handing loadSettings a lookup over a map, so the real environment
 * plays no part. The map is replaced before each load.
 */
#include "core/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace ombrix {
namespace {

std::map<std::string, std::string> gEnv;
// A plain function pointer can't capture, hence the global map. An unset name gives null, as
// getenv does.
const char* fakeEnv(const char* name) {
  auto it = gEnv.find(name);
  return it == gEnv.end() ? nullptr : it->second.c_str();
}

TEST(Settings, DefaultsDevAndOverrides) {
  gEnv = {};
  Settings s = loadSettings(fakeEnv);
  EXPECT_EQ(s.apiUrl, "https://api.ombrix.com");
  EXPECT_EQ(s.webUrl, "https://app.ombrix.com");
  EXPECT_EQ(s.assetsUrl, "https://assets.ombrix.com");
  EXPECT_EQ(s.probeAddr, "8.8.8.8:53");
  EXPECT_EQ(s.extensionIds.size(), 2u);

  gEnv = {{"X_OMBRIX_ENV", "dev"}};
  s = loadSettings(fakeEnv);
  EXPECT_EQ(s.apiUrl, "http://localhost:8089");
  EXPECT_EQ(s.webUrl, "https://localhost:3000");
  EXPECT_EQ(s.assetsUrl, "https://assets.ombrix.com");

  // An explicit URL wins over the dev one; list items lose their spaces and empty ones are
  // dropped.
  gEnv = {{"X_OMBRIX_ENV", "dev"}, {"OMBRIX_API_URL", "http://127.0.0.1:1"}, {"OMBRIX_EXTENSION_IDS", "a, b,,c"}};
  s = loadSettings(fakeEnv);
  EXPECT_EQ(s.apiUrl, "http://127.0.0.1:1");
  EXPECT_EQ(s.extensionIds, (std::vector<std::string>{"a", "b", "c"}));

  gEnv = {{"X_OMBRIX_ENV", "DEV"}};
  EXPECT_EQ(loadSettings(fakeEnv).apiUrl, "https://api.ombrix.com");
}

}  // namespace
}  // namespace ombrix
