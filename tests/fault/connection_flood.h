#pragma once
// A local process of the user's own that opens many connections to a socket and never finishes
// them: each gets its opening bytes, and the odd ones one more byte every second, so that a
// per-read time-out never ends them. Held until the flood is dropped.
#include <sys/types.h>

#include <string>

namespace ombrix::fault {

class ConnectionFlood {
 public:
  // address: a Unix socket path, or "127.0.0.1:port". The descriptor limit of the flooding
  // process is raised to its hard limit first.
  ConnectionFlood(const std::string& address, int connections, std::string opening);
  ~ConnectionFlood();
  ConnectionFlood(const ConnectionFlood&) = delete;
  ConnectionFlood& operator=(const ConnectionFlood&) = delete;

  // Blocks until every connection has been tried and its bytes sent; false when the flood
  // process could not start or died.
  bool ready();
  // How many connections were open when ready (refused or failed ones do not count).
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int control_ = -1;  // closing it ends the flood
  int report_ = -1;
  int opened_ = 0;
};

}  // namespace ombrix::fault
