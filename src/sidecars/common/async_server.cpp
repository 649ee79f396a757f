/*
 * Accepts connections on a home loop and runs each one as a coroutine on a loop picked by
 * EventLoops. Listen spawns one accept loop per socket; acceptLoop moves a connection to its loop,
 * startSession registers and launches it, and ended removes it when its handler finishes. mu_
 * guards the session list and the count of running accept loops. cv_ reports changes in both to
 * Stop, which waits for the accept loops first and the sessions second.
 */
#include "sidecars/common/async_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/allocator.h"
#include "core/log.h"
#include "sidecars/common/error_text.h"
#include "sidecars/common/event_loops.h"
#include "sidecars/common/listen_sockets.h"
#include "sidecars/common/peer_owner.h"

namespace ombrix::sidecars {
namespace {

using boost::system::error_code;
using asio::ip::tcp;

// The listening socket as the loop's acceptor.
Result<std::unique_ptr<tcp::acceptor>> acceptorOf(asio::io_context& loop, int fd) {
  // assign must be told the protocol, so the family is read from the socket itself. On success the
  // acceptor owns fd.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  auto acceptor = std::make_unique<tcp::acceptor>(loop);
  error_code ec;
  acceptor->assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return fail(sysError("listen", ec.value()));
  }
  return acceptor;
}

}  // namespace

void AsyncSession::Track(const std::shared_ptr<AsyncStream>& stream) {
  // Expired entries go first, so a session that dials repeatedly does not grow the list.
  std::erase_if(streams_, [](auto& w) { return w.expired(); });
  streams_.push_back(stream);
  // quit_ is set before Stop posts closeAll, so a stream added around that time is closed either
  // here or there.
  if (Stopping()) stream->Close();
}

void AsyncSession::closeAll() {
  for (auto& w : streams_)
    if (auto s = w.lock()) s->Close();
}

Result<std::unique_ptr<AsyncServer>> AsyncServer::Listen(const std::string& address, const std::string& network,
                                                         Handler handler, std::string acceptErrorMessage,
                                                         std::size_t maxSessions) {
  auto& loops = EventLoops::Shared();
  if (loops.Size() == 0) return fail("listen " + network + " " + address + ": no event loop");
  auto sockets = listenSockets(address, network);
  if (!sockets) return fail(sockets.error());
  std::unique_ptr<AsyncServer> s(new AsyncServer());
  s->home_ = &loops.Home();
  s->port_ = sockets->port;
  Status assigned;
  for (int fd : sockets->fds) {
    // After one failure the remaining descriptors would have no owner: if the first of two fails,
    // the second is closed here.
    if (!assigned) {
      ::close(fd);
      continue;
    }
    auto acceptor = acceptorOf(*s->home_, fd);
    if (!acceptor) assigned = fail("listen " + network + " " + address + ": " + acceptor.error().text());
    else s->acceptors_.push_back(std::move(*acceptor));
  }
  if (!assigned) return fail(assigned.error());
  s->handler_ = std::move(handler);
  s->acceptError_ = std::move(acceptErrorMessage);
  s->maxSessions_ = maxSessions;
  // Set in full before the first spawn, because each loop that ends decrements it and Stop waits
  // for zero.
  s->accepting_ = s->acceptors_.size();
  for (auto& a : s->acceptors_)
    asio::co_spawn(*s->home_, s->acceptLoop(*a), [srv = s.get()](std::exception_ptr) {
      std::lock_guard lock(srv->mu_);
      --srv->accepting_;
      srv->cv_.notify_all();
    });
  return s;
}

AsyncServer::~AsyncServer() { Stop(); }

asio::awaitable<void> AsyncServer::acceptLoop(tcp::acceptor& acceptor) {
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (quit_->load() || ec == asio::error::operation_aborted) co_return;
    if (ec) {
      log::error(acceptError_, Error(sysError("accept", ec.value())));
      // Out of descriptors: give the sessions a moment rather than spinning.
      if (ec.value() == EMFILE || ec.value() == ENFILE) {
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(100));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      continue;
    }
    if (!acceptPeer(socket.native_handle())) continue;  // closed here
    auto place = EventLoops::Shared().Take();
    if (&place.Loop() != home_) {
      // The connection moves to its loop's poller; if it can't, it is closed and the next one comes.
      auto protocol = socket.local_endpoint(ec).protocol();
      // release detaches the descriptor from the home loop; nothing owns it until assign succeeds,
      // hence the explicit close below.
      int fd = ec ? -1 : socket.release(ec);
      if (ec) continue;
      tcp::socket moved(place.Loop());
      if (moved.assign(protocol, fd, ec); ec) {
        ::close(fd);
        continue;
      }
      socket = std::move(moved);
    }
    startSession(std::move(socket), std::move(place));
  }
}

void AsyncServer::startSession(tcp::socket socket, EventLoops::Place place) {
  auto session = std::make_shared<AsyncSession>();
  {
    std::lock_guard lock(mu_);
    if (sessions_.size() >= maxSessions_) {
      log::warn("Refused connection: too many sessions", {{"limit", maxSessions_}});
      return;  // the socket closes here
    }
    // Listed before the coroutine starts, so ended finds it. Stop reads the fields filled in below
    // only once the accept loops, which call this method, have finished.
    sessions_.push_back(session);
  }
  session->quit_ = quit_;
  auto& loop = place.Loop();
  session->place_ = std::move(place);
  auto client = std::make_shared<AsyncStream>(std::move(socket));
  session->streams_.push_back(client);
  asio::co_spawn(loop, runSession(session, std::move(client)), [this, session](std::exception_ptr e) {
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        log::error("Session failed", Error(x.what()));
      }
    }
    ended(session);
  });
}

asio::awaitable<void> AsyncServer::runSession(std::shared_ptr<AsyncSession> session,
                                              std::shared_ptr<AsyncStream> client) {
  co_await handler_(std::move(client), *session);
}

// Notifies under the lock because, once sessions_ is empty and mu_ is free, Stop can return and
// the server may be destroyed. What follows the lock therefore uses only the local flag.
void AsyncServer::ended(const std::shared_ptr<AsyncSession>& session) {
  session->place_.Leave();
  bool last = false;
  {
    std::lock_guard lock(mu_);
    sessions_.remove(session);
    last = sessions_.empty();
    cv_.notify_all();
  }
  // The proxy is idle: memory its sessions freed goes back to the system instead of staying
  // with the allocator for good.
  if (last) allocator::GiveBackFreedMemory();
}

void AsyncServer::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  quit_->store(true);
  asio::post(*home_, [this] {
    for (auto& a : acceptors_) {
      error_code ignored;
      a->close(ignored);
    }
  });
  std::unique_lock lock(mu_);
  // With no accept loop left, startSession can add no more sessions, so the posts below reach the
  // full list.
  cv_.wait(lock, [this] { return accepting_ == 0; });
  // Streams may be used only on their own loop, so the close is posted there. The captured pointer
  // keeps the session alive if it ends first.
  for (auto& session : sessions_) asio::post(session->place_.Loop(), [session] { session->closeAll(); });
  cv_.wait(lock, [this] { return sessions_.empty(); });
}

}  // namespace ombrix::sidecars
