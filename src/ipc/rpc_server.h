#pragma once
// The agent's end of the socket: a minimal HTTP server that upgrades CONNECT to RPC and
// serves the status page; one thread per connection, one per call.
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "ipc/registry.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

class RpcServer {
 public:
  // maxFrame 0 means the deployment setting.
  explicit RpcServer(std::shared_ptr<const Registry> registry, std::size_t maxFrame = 0);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens exclusively on path (see Listen); an error when another agent serves it.
  Status Start(const std::string& path);
  // Blocks in the accept loop. Returns no error after Stop (also a Stop that came first),
  // the accept error otherwise (the listener is then closed).
  Status Serve();
  // Closes the listener, shuts every connection down and joins every thread it started
  // (a handler that is running is waited for). Safe from any thread, more than once.
  void Stop();

 private:
  struct Session;
  void serveSession(Session& s);
  void serveRpc(Session& s);
  void respond(Session& s, const std::string& method, uint64_t seq, const Result<nlohmann::json>& r);
  std::string debugPage() const;
  void reapFinished();

  std::shared_ptr<const Registry> registry_;
  std::size_t maxFrame_;
  std::unique_ptr<Listener> listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace ombrix::ipc
