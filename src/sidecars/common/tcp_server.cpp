/*
 * Runs one thread that accepts connections and one thread for each session. The accept thread
 * polls the listeners plus a pipe, turns away peers that acceptPeer rejects, and hands the rest to
 * startSession. mu_ guards the session threads, the ids of ended ones and weak references to their
 * streams; quit_ is shared with the sessions. A session cannot join itself, so it records its id,
 * and a later session end, accept or Stop joins it. Stop ends accepting first and then wakes and
 * joins the sessions.
 */
#include "sidecars/common/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/allocator.h"
#include "core/log.h"
#include "sidecars/common/peer_owner.h"

namespace ombrix::sidecars {

void Session::track(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(*mu_);
  streams_->push_back(stream);
  // Stop sets quit_ before it walks streams_ under this lock, so a stream added too late for that
  // walk is shut down here.
  if (quit_->load()) stream->Shutdown();
}

Result<std::unique_ptr<TcpServer>> TcpServer::Listen(const std::string& address, const std::string& network,
                                                     Handler handler, std::string acceptErrorMessage,
                                                     std::size_t maxSessions) {
  auto sockets = listenSockets(address, network);
  if (!sockets) return fail(sockets.error());
  std::unique_ptr<TcpServer> s(new TcpServer());
  s->fds_ = std::move(sockets->fds);
  s->port_ = sockets->port;
  s->maxSessions_ = maxSessions;
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) {
    for (int fd : s->fds_) ::close(fd);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  s->handler_ = std::move(handler);
  s->acceptError_ = std::move(acceptErrorMessage);
  // Started last, since serve reads the fields set above without a lock. The raw pointer holds
  // because Stop, which the destructor calls, joins the thread.
  s->acceptThread_ = std::thread([srv = s.get()] { srv->serve(); });
  return s;
}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::reap() {
  // Joins sessions that already ended so a long-lived server does not pile up threads.
  for (auto id : finished_) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](auto& t) { return t.get_id() == id; });
    // An id is missing here once Stop has taken the threads over to join them itself.
    if (it != sessions_.end()) {
      it->join();
      sessions_.erase(it);
    }
  }
  finished_.clear();
  std::erase_if(streams_, [](auto& w) { return w.expired(); });
}

void TcpServer::serve() {
  std::vector<pollfd> fds;
  for (int fd : fds_) fds.push_back({fd, POLLIN, 0});
  // Kept last, so fds.back() is the wake-up pipe and the accept loop stops one short of it.
  fds.push_back({wake_[0], POLLIN, 0});
  for (;;) {
    if (quit_->load()) break;
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      log::error(acceptError_, Error(std::string("poll: ") + std::strerror(errno)));
      continue;
    }
    if (fds.back().revents || quit_->load()) break;
    for (std::size_t i = 0; i + 1 < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      int cfd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) {
        if (errno != EINTR && errno != EAGAIN) {
          log::error(acceptError_, Error(std::string("accept: ") + std::strerror(errno)));
          // Out of descriptors: give the sessions a moment rather than spinning.
          if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);
        }
        continue;
      }
      if (!acceptPeer(cfd)) {
        ::close(cfd);
        continue;
      }
      startSession(std::make_shared<Stream>(cfd));
    }
  }
}

void TcpServer::startSession(std::shared_ptr<Stream> client) {
  std::lock_guard lock(mu_);
  reap();
  // A refusal drops the last reference to the client, whose destructor closes the socket.
  if (sessions_.size() - finished_.size() >= maxSessions_) {
    log::warn("Refused connection: too many sessions", {{"limit", maxSessions_}});
    return;
  }
  try {
    sessions_.emplace_back([this, client] {
      Session session;
      session.quit_ = quit_;
      session.mu_ = &mu_;
      session.streams_ = &streams_;
      handler_(client, session);
      bool last = false;
      {
        std::lock_guard l(mu_);
        // Sessions that ended before this one give their stacks back now, not at the next accept.
        reap();
        // Added after reap, so the thread does not try to join itself.
        finished_.push_back(std::this_thread::get_id());
        last = sessions_.size() == 1;
        cv_.notify_all();
      }
      // The proxy is idle: memory its sessions freed goes back to the system instead of
      // staying with the allocator for good.
      if (last) allocator::GiveBackFreedMemory();
    });
  } catch (const std::system_error& e) {
    // Out of threads: this one client is turned away, the others and the agent go on.
    log::error("Refused connection: cannot start a session", Error(e.what()));
    return;
  }
  streams_.push_back(std::move(client));
}

void TcpServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  quit_->store(true);
  char b = 1;
  [[maybe_unused]] auto n = ::write(wake_[1], &b, 1);
  // With this thread gone, no new session can start.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (int fd : fds_) ::close(fd);
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mu_);
    for (auto& w : streams_)
      if (auto s = w.lock()) s->Shutdown();
    // Joining happens outside mu_, since ending sessions need that lock to record themselves.
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

}  // namespace ombrix::sidecars
