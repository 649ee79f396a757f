#pragma once
// Test-only: a listening TCP socket on 127.0.0.1 at a port the system picks.

namespace ombrix::testing {

struct LoopbackListener {
  int fd = -1;  // -1 when the socket could not be set up
  int port = 0;
};

LoopbackListener listenOnLoopback();

}  // namespace ombrix::testing
