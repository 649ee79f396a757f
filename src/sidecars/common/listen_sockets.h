#pragma once
// The listening sockets behind one listen address. "localhost" takes both loopback addresses
// where the system has IPv6: clients resolve it to ::1 first, and a port left free there
// would let another local user take the clients (and what they send) of ours.
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace ombrix::sidecars {

struct ListenSockets {
  std::vector<int> fds;  // owned by the caller; close-on-exec, blocking
  int port = 0;
};

// address "host:port" ("localhost" or empty: 127.0.0.1 and ::1, one port); network "tcp",
// "tcp4" or "tcp6". Port 0 picks a port free on every address taken.
Result<ListenSockets> listenSockets(const std::string& address, const std::string& network);

// Resolves a listen address the way the sidecars are given one ("localhost:%d") to its first host.
Result<std::pair<std::string, int>> resolveListenAddress(const std::string& address, const std::string& network);

// True when a listen on "localhost:<port>" would succeed on every loopback address; nothing is kept.
bool IsPortOpen(int port);

}  // namespace ombrix::sidecars
