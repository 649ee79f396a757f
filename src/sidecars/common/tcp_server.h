#pragma once
// The accept loop every TCP sidecar shares: one thread per session, and a Stop that
// wakes every session's connections so it returns promptly. Only the agent's own user
// (or root) gets a session, and no more than a bounded number run at once.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "sidecars/common/listen_sockets.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars {

// What a session handler sees of its server.
class Session {
 public:
  // The server is stopping: leave at the next chance.
  bool quit() const { return quit_->load(); }
  // Streams registered here are shut down when the server stops, waking any blocked read.
  void track(const std::shared_ptr<Stream>& stream);

 private:
  friend class TcpServer;
  std::shared_ptr<std::atomic<bool>> quit_;
  std::mutex* mu_ = nullptr;
  std::vector<std::weak_ptr<Stream>>* streams_ = nullptr;
};

class TcpServer {
 public:
  using Handler = std::function<void(std::shared_ptr<Stream> client, Session& session)>;

  // address "host:port" (see listenSockets); network "tcp", "tcp4" or "tcp6".
  // acceptErrorMessage is logged with each failed accept.
  static Result<std::unique_ptr<TcpServer>> Listen(const std::string& address, const std::string& network,
                                                   Handler handler, std::string acceptErrorMessage,
                                                   std::size_t maxSessions = kMaxSessions);
  ~TcpServer();

  // Closes the listener, shuts every session's streams down and waits for every session.
  void Stop();
  int port() const { return port_; }

 private:
  TcpServer() = default;
  void serve();
  void reap();
  void startSession(std::shared_ptr<Stream> client);

  std::vector<int> fds_;
  std::size_t maxSessions_ = kMaxSessions;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  Handler handler_;
  std::string acceptError_;
  std::shared_ptr<std::atomic<bool>> quit_ = std::make_shared<std::atomic<bool>>(false);
  std::thread acceptThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::weak_ptr<Stream>> streams_;
  std::vector<std::thread> sessions_;
  std::vector<std::thread::id> finished_;
  bool stopped_ = false;
};

}  // namespace ombrix::sidecars
