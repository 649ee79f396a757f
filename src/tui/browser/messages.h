#pragma once
// What the browser's background work reports back, and the page source it reads.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "ipc/ipc_client.h"
#include "ipc/types.h"
#include "tui/browser/item.h"

namespace ombrix::tui::browser {

struct Page {
  std::vector<ipc::Resource> Resources;
  std::string NextCursor;
};

// One page of resources (containers already expanded, unlisted technologies dropped).
using PageLoader = std::function<Result<Page>(ipc::Ipc& client, const std::string& cursor, const std::string& order,
                                              std::int32_t limit, bool requireConnector)>;
// Puts text on the desktop clipboard; fails when there is none.
using ClipboardWriter = std::function<Status(const std::string& text)>;

struct ItemsLoadedMsg {
  std::vector<Item> items;
  std::string nextCursor;
  std::optional<Error> err;
};

struct ResourceConnectMsg {
  ipc::ConnectResourceReply reply;
  Item item;
  std::optional<Error> err;
};

struct ResourceDisconnectMsg {
  ipc::DisconnectResourceReply reply;
  Item item;
  std::optional<Error> err;
};

struct ProgramFinishedMsg {
  std::optional<Error> err;
};

// Only causes a redraw (and a pass through the current state).
struct ForceUpdateMsg {};

// The SSH client could not be prepared (its error text).
struct LaunchFailedMsg {
  Error err;
};

}  // namespace ombrix::tui::browser
