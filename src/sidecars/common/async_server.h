#pragma once
// The accept loop of the proxies on the event loops, and what a session sees of it.
//
// Every accepted connection becomes one session: a coroutine on one of the process's event
// loops (EventLoops::Take), where it stays; its streams are used only there, so it needs no locks.
// Above the session cap a new connection is closed with a log line and the others go on.
// Stop closes the listener, closes every live session's tracked streams (which ends their
// reads and writes), and returns once every session has ended.
//
//   auto server = AsyncServer::Listen("localhost:0", "tcp",
//       [](std::shared_ptr<AsyncStream> client, AsyncSession& session) -> asio::awaitable<void> {
//         auto connector = std::make_shared<AsyncStream>(client->Executor());
//         session.Track(connector);  // a stop closes it too, even while it dials
//         ...                        // read, write, relay: co_await, top to bottom
//       }, "Failed to accept connection");
//   server->Stop();
//
// Handlers never block their loop (offload.h runs blocking calls elsewhere) and end when their
// streams end. Stop may be called from any thread except an event loop's. GCC 12 destroys a
// lambda written inside a co_await expression twice: name it first, then pass it.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/event_loops.h"
#include "sidecars/common/sidecar.h"

namespace ombrix::sidecars {

class AsyncSession {
 public:
  // The server is stopping.
  bool Stopping() const { return quit_->load(); }
  // Closed when the server stops (at once if it already is). The client's stream is tracked already.
  void Track(const std::shared_ptr<AsyncStream>& stream);

 private:
  friend class AsyncServer;
  void closeAll();

  std::shared_ptr<std::atomic<bool>> quit_;
  EventLoops::Place place_;  // its loop; no longer counted once the session has ended
  std::vector<std::weak_ptr<AsyncStream>> streams_;
};

class AsyncServer {
 public:
  using Handler = std::function<asio::awaitable<void>(std::shared_ptr<AsyncStream> client, AsyncSession& session)>;
  // address "host:port" (see listenSockets: "localhost" is both loopback addresses); network
  // "tcp", "tcp4" or "tcp6". acceptErrorMessage is logged with each failed accept. Accepting
  // once it returns; peers of another user are closed at once (acceptPeer), as TcpServer does.
  static Result<std::unique_ptr<AsyncServer>> Listen(const std::string& address, const std::string& network,
                                                     Handler handler, std::string acceptErrorMessage,
                                                     std::size_t maxSessions = kMaxSessions);
  ~AsyncServer();
  AsyncServer(const AsyncServer&) = delete;
  AsyncServer& operator=(const AsyncServer&) = delete;

  void Stop();
  int port() const { return port_; }

 private:
  AsyncServer() = default;
  asio::awaitable<void> acceptLoop(asio::ip::tcp::acceptor& acceptor);
  void startSession(asio::ip::tcp::socket socket, EventLoops::Place place);
  asio::awaitable<void> runSession(std::shared_ptr<AsyncSession> session, std::shared_ptr<AsyncStream> client);
  void ended(const std::shared_ptr<AsyncSession>& session);

  Handler handler_;
  std::string acceptError_;
  std::size_t maxSessions_ = kMaxSessions;
  int port_ = 0;
  asio::io_context* home_ = nullptr;  // the loop the accept loops run on
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors_;
  std::shared_ptr<std::atomic<bool>> quit_ = std::make_shared<std::atomic<bool>>(false);

  std::mutex mu_;
  std::condition_variable cv_;
  std::list<std::shared_ptr<AsyncSession>> sessions_;
  std::size_t accepting_ = 0;
  bool stopped_ = false;
};

}  // namespace ombrix::sidecars
