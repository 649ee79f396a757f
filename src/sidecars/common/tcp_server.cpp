#include "sidecars/common/tcp_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/log.h"
#include "sidecars/common/host_port.h"

namespace ombrix::sidecars {
namespace {

int listenSocket(const std::string& host, int port, std::string& error) {
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&ss); inet_pton(AF_INET, host.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss); inet_pton(AF_INET6, host.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
    family = AF_INET6;
  } else {
    error = "lookup " + host + ": no such host";
    return -1;
  }
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, 512) != 0) {
    error = std::string("bind: ") + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

void Session::track(const std::shared_ptr<Stream>& stream) {
  std::lock_guard lock(*mu_);
  streams_->push_back(stream);
  if (quit_->load()) stream->Shutdown();
}

Result<std::pair<std::string, int>> resolveListenAddress(const std::string& address, const std::string& network) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") return fail("listen " + network + ": unknown network");
  auto hp = splitHostPort(address);
  if (!hp) return fail("listen " + network + " " + address + ": " + hp.error().text());
  std::string host = hp->host;
  if (host == "localhost" || host.empty()) host = network == "tcp6" ? "::1" : "127.0.0.1";
  char* end = nullptr;
  long port = std::strtol(hp->port.c_str(), &end, 10);
  if (hp->port.empty() || *end != '\0' || port < 0 || port > 65535)
    return fail("listen " + network + " " + address + ": invalid port");
  return std::pair{host, static_cast<int>(port)};
}

Result<std::unique_ptr<TcpServer>> TcpServer::Listen(const std::string& address, const std::string& network,
                                                     Handler handler, std::string acceptErrorMessage) {
  auto where = resolveListenAddress(address, network);
  if (!where) return fail(where.error());
  std::string error;
  int fd = listenSocket(where->first, where->second, error);
  if (fd < 0) return fail("listen " + network + " " + address + ": " + error);
  std::unique_ptr<TcpServer> s(new TcpServer());
  s->fd_ = fd;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  s->port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  if (::pipe2(s->wake_, O_CLOEXEC) != 0) {
    ::close(fd);
    return fail(std::string("pipe: ") + std::strerror(errno));
  }
  s->handler_ = std::move(handler);
  s->acceptError_ = std::move(acceptErrorMessage);
  s->acceptThread_ = std::thread([srv = s.get()] { srv->serve(); });
  return s;
}

TcpServer::~TcpServer() { Stop(); }

void TcpServer::reap() {
  // Joins sessions that already ended so a long-lived server does not pile up threads.
  for (auto id : finished_) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](auto& t) { return t.get_id() == id; });
    if (it != sessions_.end()) {
      it->join();
      sessions_.erase(it);
    }
  }
  finished_.clear();
  std::erase_if(streams_, [](auto& w) { return w.expired(); });
}

void TcpServer::serve() {
  for (;;) {
    if (quit_->load()) break;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log::error(acceptError_, Error(std::string("poll: ") + std::strerror(errno)));
      continue;
    }
    if (fds[1].revents || quit_->load()) break;
    int cfd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) {
      if (errno != EINTR && errno != EAGAIN) {
        log::error(acceptError_, Error(std::string("accept: ") + std::strerror(errno)));
        // Out of descriptors: give the sessions a moment rather than spinning.
        if (errno == EMFILE || errno == ENFILE) ::poll(nullptr, 0, 100);
      }
      continue;
    }
    auto client = std::make_shared<Stream>(cfd);
    std::lock_guard lock(mu_);
    reap();
    streams_.push_back(client);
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
        finished_.push_back(std::this_thread::get_id());
        last = sessions_.size() == 1;
        cv_.notify_all();
      }
      // The proxy is idle: memory its sessions freed goes back to the system instead of
      // staying with the allocator for good.
      if (last) ::malloc_trim(0);
    });
  }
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
  if (acceptThread_.joinable()) acceptThread_.join();
  ::close(fd_);
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mu_);
    for (auto& w : streams_)
      if (auto s = w.lock()) s->Shutdown();
    sessions.swap(sessions_);
  }
  for (auto& t : sessions) t.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
}

bool IsPortOpen(int port) {
  std::string error;
  int fd = listenSocket("127.0.0.1", port, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace ombrix::sidecars
