/*
 * Checks the description of a row for different technologies and connection states, the uniqueness
 * of row keys, and the browser's two key bindings with their help.
 */
#include "tui/browser/item.h"

#include <gtest/gtest.h>

#include "ipc/technologies.h"
#include "tui/browser/keymap.h"

namespace ombrix::tui::browser {
namespace {

// The technology comes from the lookup, so its proxy and configuration flags are the real ones.
// Name and DisplayName differ to show which of them a row uses.
ipc::Resource resource(const std::string& tech, bool connected) {
  ipc::Resource r;
  r.Name = "name";
  r.DisplayName = "Display";
  r.Technology = ipc::LookupTechnology(tech);
  r.IsConnected = connected;
  return r;
}

TEST(Item, DescriptionSaysWhereTheResourceIsReached) {
  // Each technology exercises its own part of the text: postgres and http the listening address,
  // kubernetes and ssh the configuration path. The s3 row is connected yet expects the bare name,
  // because it has neither.
  struct Case {
    std::string tech;
    bool connected;
    int64_t port;
    std::string path, config;
    bool current;
    std::string want;
  } cases[] = {
      {"postgres", false, 0, "", "", false, "postgres (Not connected)"},
      {"postgres", true, 6432, "", "", false, "postgres (Connected and listening on 127.0.0.1:6432)"},
      {"http", true, 8080, "/api", "", false, "http (Connected and listening on 127.0.0.1:8080 and /api)"},
      {"kubernetes", false, 0, "", "", false, "kubernetes (Not configured)"},
      {"kubernetes", true, 0, "", "/h/.kube/config", false, "kubernetes (Configured in /h/.kube/config)"},
      {"kubernetes", true, 0, "", "/h/.kube/config", true, "kubernetes (Configured in /h/.kube/config, current context)"},
      {"ssh", true, 0, "", "/h/.ssh/config", false, "ssh (Configured in /h/.ssh/config)"},
      {"s3", true, 0, "", "", false, "s3"},
  };
  for (const auto& c : cases) {
    auto r = resource(c.tech, c.connected);
    r.LocalPort = c.port;
    r.LocalPath = c.path;
    r.ConfigPath = c.config;
    r.IsCurrentContext = c.current;
    Item it = NewItem(r);
    EXPECT_EQ(it.Description(), c.want);
    EXPECT_EQ(it.Title(), "Display");
    EXPECT_EQ(it.FilterValue(), "Display");
  }
}

TEST(Item, EveryRowHasItsOwnKey) {
  auto r = resource("postgres", false);
  // Both rows come from the same resource, so the key cannot be derived from the resource's own
  // fields.
  EXPECT_NE(NewItem(r).RowKey, NewItem(r).RowKey);
}

TEST(KeyMap, EnterConnectsAndBackspaceDisconnects) {
  KeyMap k = NewKeyMap();
  EXPECT_EQ(k.Connect.Keys(), std::vector<std::string>{"enter"});
  EXPECT_EQ(k.Connect.Help().Key, "enter");
  EXPECT_EQ(k.Connect.Help().Desc, "connect");
  EXPECT_EQ(k.Disconnect.Keys(), std::vector<std::string>{"backspace"});
  EXPECT_EQ(k.Disconnect.Help().Desc, "disconnect");
  ASSERT_EQ(k.ShortHelp().size(), 2u);
  ASSERT_EQ(k.FullHelp().size(), 1u);
  // Full help is a list of groups; the browser adds one group that holds both bindings.
  EXPECT_EQ(k.FullHelp()[0].size(), 2u);
}

}  // namespace
}  // namespace ombrix::tui::browser
