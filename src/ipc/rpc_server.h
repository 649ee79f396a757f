#pragma once
// The agent's end of the socket: a minimal HTTP server that upgrades CONNECT to RPC and
// serves the status page; one thread per connection, one per call.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "ipc/framing.h"
#include "ipc/handshake.h"
#include "ipc/registry.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

// Starts fn on a new thread; throws std::system_error when the system has no thread to give,
// as std::thread does.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// What one agent serves at once. The command line, the terminal browser and the browser host
// each hold one or two connections with a few calls at a time; the bounds are far above that
// and far below the descriptors and threads of a desktop session (1024 descriptors by default).
// Above a bound the new connection or call is refused and the others go on.
struct RpcServerLimits {
  std::size_t maxFrame = 0;  // 0: the deployment setting
  std::size_t maxConnections = 256;
  // So that one runaway client cannot take every connection from the others.
  std::size_t maxConnectionsPerProcess = 32;
  std::size_t maxCallsPerConnection = 64;
  std::chrono::milliseconds handshakeTimeout = kHandshakeTimeout;
};

class RpcServer {
 public:
  // startThread null: std::thread.
  explicit RpcServer(std::shared_ptr<const Registry> registry, RpcServerLimits limits = {},
                     ThreadStarter startThread = nullptr);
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
  // Admits conn as a new session, or says why not.
  Status admit(Conn conn);
  void startCall(Session& s, const RequestHeader& h, nlohmann::json arg);

  std::shared_ptr<const Registry> registry_;
  RpcServerLimits limits_;
  ThreadStarter startThread_;
  struct Refusals;
  std::unique_ptr<Refusals> refusals_;
  std::unique_ptr<Listener> listener_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool serving_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<Session>> sessions_;
};

}  // namespace ombrix::ipc
