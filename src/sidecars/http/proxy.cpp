#include "sidecars/http/proxy.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/sigpipe_guard.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/relay.h"
#include "sidecars/http/beast_stream.h"
#include "sidecars/http/codec/headers.h"
#include "sidecars/http/codec/request_guard.h"

namespace ombrix::sidecars::http {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHeaderLimit = 1 << 20;
constexpr std::size_t kChunk = 64 * 1024;
// How long a closing connection keeps reading so the peer sees our answer rather than a reset.
constexpr auto kLinger = 500ms;
// How long an answer waits for the request body to end before the client connection is given up.
constexpr auto kBodyGrace = 100ms;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;
using ResponseParser = bhttp::response_parser<bhttp::buffer_body>;

std::int64_t nowTicks() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

Error errorOf(const BeastStream& s, const boost::system::error_code& ec) {
  return s.failure() ? *s.failure() : Error(ec.message());
}

enum class Side { None, Read, Write };
struct Relayed {
  Side failed = Side::None;
  Error error;
  bool ok() const { return failed == Side::None; }
};

// Moves one message body from a parser to a serializer in pieces as they arrive, so neither
// a large nor a never-ending body is held whole. Writes the header too if it has not gone yet.
template <bool isRequest>
Relayed relayBody(BeastStream& in, beast::flat_buffer& buffer, bhttp::parser<isRequest, bhttp::buffer_body>& p,
                  BeastStream& out, bhttp::serializer<isRequest, bhttp::buffer_body>& sr,
                  std::atomic<std::int64_t>* progress = nullptr) {
  std::vector<char> chunk(kChunk);
  for (;;) {
    auto& body = p.get().body();
    if (!p.is_done()) {
      body.data = chunk.data();
      body.size = chunk.size();
      boost::system::error_code ec;
      bhttp::read_some(in, buffer, p, ec);
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) return {Side::Read, errorOf(in, ec)};
      body.size = chunk.size() - body.size;
      // An empty last piece goes as no piece: Beast would frame it as a chunk of its own.
      body.data = body.size ? chunk.data() : nullptr;
      body.more = !p.is_done();
      if (progress) progress->store(nowTicks());
      if (body.size == 0 && body.more) continue;  // an empty piece would end a chunked body early
    } else {
      body.data = nullptr;
      body.size = 0;
      body.more = false;
    }
    boost::system::error_code ec;
    bhttp::write(out, sr, ec);
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) return {Side::Write, errorOf(out, ec)};
    if (progress) progress->store(nowTicks());
    if (sr.is_done()) return {};
  }
}

// The request body runs on a thread of its own so the Connector's answer is read while the
// body still flows: an early answer (a refusal, a redirect) reaches the client as it is.
class BodyPump {
 public:
  ~BodyPump() { join(); }
  template <class F>
  void start(F f) {
    started_ = true;
    thread_ = std::thread([this, f = std::move(f)]() mutable {
      Relayed r = f();
      std::lock_guard lock(mu_);
      result_ = std::move(r);
      done_ = true;
      cv_.notify_all();
    });
  }
  bool started() const { return started_; }
  bool done() {
    std::lock_guard lock(mu_);
    return done_;
  }
  bool waitFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, d, [&] { return done_; });
  }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  const Relayed& result() const { return result_; }

 private:
  bool started_ = false;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  Relayed result_;
};

struct Upstream {
  explicit Upstream(std::shared_ptr<Stream> s) : stream(std::move(s)), in(*stream), out(*stream) {}
  std::shared_ptr<Stream> stream;
  BeastStream in, out;
  beast::flat_buffer buffer;
  bool reused = false;
};

// An idle connection that became readable was closed by the Connector (or is out of step).
bool idleAlive(Upstream& up) {
  if (up.buffer.size() > 0) return false;
  pollfd p{up.stream->fd(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// A request target in absolute form ("http://host/path") is sent on as its path.
std::string originForm(std::string_view target) {
  auto scheme = target.find("://");
  if (target.empty() || target.front() == '/' || scheme == std::string_view::npos) return std::string(target);
  auto slash = target.find('/', scheme + 3);
  if (slash == std::string_view::npos) {
    auto query = target.find('?', scheme + 3);
    return query == std::string_view::npos ? "/" : "/" + std::string(target.substr(query));
  }
  return std::string(target.substr(slash));
}

// The port the client reached: the listener's own, whichever loopback address it came in on.
int localPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return 0;
}

class ClientConnection {
 public:
  ClientConnection(const Target& target, auth::Auth& auth, const ProxyOptions& options,
                   std::shared_ptr<Stream> client, Session& session)
      : target_(target), auth_(auth), options_(options), client_(std::move(client)), session_(session),
        clientIn_(*client_), clientOut_(*client_) {}

  void run() {
    auto peer = client_->PeerAddress();
    auto hp = splitHostPort(peer);
    clientIp_ = hp ? hp->host : peer;
    const int ownPort = localPort(client_->fd());
    // Connections that never send, or idle on for good, must not pile up.
    auto wait = options_.firstRequestWait;
    while (!session_.quit()) {
      RequestParser req;
      req.header_limit(kHeaderLimit);
      req.body_limit(kNoBodyLimit);
      boost::system::error_code ec;
      client_->SetReadDeadline(std::chrono::steady_clock::now() + wait);
      bhttp::read_header(clientIn_, clientBuffer_, req, ec);
      client_->SetReadDeadline(std::nullopt);
      wait = options_.idleWait;
      if (ec) {
        // A client that left (between requests or half way) gets no answer.
        if (clientIn_.failure() || ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) break;
        reject(ec == bhttp::error::header_limit ? "431 Request Header Fields Too Large" : "400 Bad Request");
        break;
      }
      if (auto refusal = checkRequest(req.get(), ownPort)) {
        refuse(req.get(), *refusal);
        break;
      }
      if (!serveOne(req)) break;
    }
    dropUpstream();
  }

 private:
  // What one request needs on its way through.
  struct Exchange {
    explicit Exchange(RequestParser& r) : req(r) {}
    RequestParser& req;
    bool clientKeep = false, head = false, hasBody = false, upgrade = false, expectContinue = false;
    unsigned clientVersion = 11;
    std::string upgradeTo;
    std::atomic<std::int64_t> progress{nowTicks()};
    std::optional<bhttp::request_serializer<bhttp::buffer_body>> sr;
    std::unique_ptr<ResponseParser> res;
    BodyPump pump;  // last: it is joined before what it uses goes away
  };

  // Answers one request; false when the client connection must close.
  bool serveOne(RequestParser& req) {
    Exchange x(req);
    auto& msg = req.get();
    x.clientKeep = req.keep_alive();
    x.clientVersion = msg.version();
    x.head = msg.method() == bhttp::verb::head;
    x.hasBody = !req.is_done();
    x.upgrade = !x.hasBody && wantsUpgrade(msg);
    x.upgradeTo = std::string(msg[bhttp::field::upgrade]);
    x.expectContinue = beast::iequals(msg[bhttp::field::expect], "100-continue");

    auto creds = auth_.GetDatabaseCredentials();
    if (!creds) {
      log::error("Failed to get database credentials", creds.error());
      return badGateway(x.clientKeep && !x.hasBody, x.clientVersion);
    }
    if (auto st = rewriteRequest(x, *creds); !st) {
      proxyError(st.error());
      return badGateway(x.clientKeep && !x.hasBody, x.clientVersion);
    }
    if (auto st = forward(x); !st) return forwardFailed(x, st.error());

    if (x.res->get().result_int() == 101) {
      auto switched = x.res->get()[bhttp::field::upgrade];
      if (!x.upgrade || !beast::iequals(switched, x.upgradeTo)) {
        proxyError(Error("backend tried to switch protocol " + std::string(switched) + " when " + x.upgradeTo +
                         " was requested"));
        dropUpstream();
        return badGateway(false, x.clientVersion);
      }
      return switchProtocols(*up_, *x.res);
    }
    return answer(x);
  }

  // The request as the Connector gets it: credentials, its Host, no connection-scoped headers.
  Status rewriteRequest(Exchange& x, const auth::DatabaseCredentials& creds) {
    auto& msg = x.req.get();
    removeHopByHop(msg);
    if (x.upgrade) {
      msg.set(bhttp::field::connection, "Upgrade");
      msg.set(bhttp::field::upgrade, x.upgradeTo);
    }
    appendForwardedFor(msg, clientIp_);
    if (auto st = setCredentials(msg, creds.Username, creds.Password); !st) return st;
    msg.set(bhttp::field::host, target_.host);
    msg.target(originForm({msg.target().data(), msg.target().size()}));
    msg.version(11);
    if (x.req.chunked()) msg.chunked(true);
    else if (auto n = x.req.content_length()) msg.content_length(*n);
    return {};
  }

  // Sends the request (its body on the pump) and reads the answer's header into x.res.
  Status forward(Exchange& x) {
    for (int attempt = 0;; ++attempt) {
      auto conn = acquire();
      if (!conn) return fail(conn.error());
      Upstream* up = *conn;
      x.sr.emplace(x.req.get());
      std::optional<Error> failure;
      if (x.hasBody) {
        if (x.expectContinue && x.clientVersion >= 11 && !client_->WriteAll("HTTP/1.1 100 Continue\r\n\r\n"))
          return fail("write 100 Continue to client");
        x.pump.start([this, &x, up] {
          return relayBody(clientIn_, clientBuffer_, x.req, up->out, *x.sr, &x.progress);
        });
      } else if (auto sent = relayBody(clientIn_, clientBuffer_, x.req, up->out, *x.sr); !sent.ok()) {
        failure = sent.error.wrap("write request");
      }
      if (!failure) {
        auto got = readResponseHeader(*up, x.head, x.hasBody ? &x.pump : nullptr, x.progress);
        if (got) x.res = std::move(*got);
        else failure = got.error();
      }
      if (!failure) return {};
      // A kept connection the Connector closed meanwhile: a request without body may go again.
      const bool retry = attempt == 0 && up->reused && !x.hasBody && !(x.res && x.res->got_some());
      x.res.reset();
      if (!retry) return fail(*failure);
      dropUpstream();
    }
  }

  // 502 for a request that got no answer. The connection goes on only if its body was relayed whole.
  bool forwardFailed(Exchange& x, const Error& err) {
    proxyError(err);
    if (up_) up_->stream->Shutdown();
    const bool whole = !x.pump.started() ? x.req.is_done() : x.pump.waitFor(0ms) && x.pump.result().ok();
    if (whole) {
      abandon(x);
      return badGateway(x.clientKeep, x.clientVersion);
    }
    // Tell the client first; its body may still be arriving.
    if (client_->WriteAll(badGatewayText(false, x.clientVersion))) {
      settleBody(x);
      lingeringClose();
    }
    abandon(x);
    return false;
  }

  // Relays the Connector's answer to the client; true when the client connection goes on.
  bool answer(Exchange& x) {
    auto& r = x.res->get();
    const int status = r.result_int();
    removeHopByHop(r);
    bool mustClose = false;
    if (!(x.head || status == 204 || status == 304)) {
      if (auto n = x.res->content_length()) r.content_length(*n);
      else if (x.clientVersion >= 11) r.chunked(true);
      else mustClose = true;  // an HTTP/1.0 client learns the end from the close
    }
    // A request body the Connector stopped reading cannot be skipped over: the client
    // connection ends with this answer. The body normally ends before the answer begins;
    // the pump gets a moment to see it through.
    const bool unfinished = x.pump.started() && !x.pump.waitFor(kBodyGrace);
    const bool keep = x.clientKeep && !mustClose && !unfinished;
    r.version(11);
    if (!keep) r.set(bhttp::field::connection, "close");
    else if (x.clientVersion < 11) r.set(bhttp::field::connection, "keep-alive");

    Upstream& up = *up_;
    bhttp::response_serializer<bhttp::buffer_body> out(r);
    if (!x.res->is_done() && up.buffer.size() == 0) {
      // Nothing of the body is here yet: let the client see the answer begin (streams, events).
      boost::system::error_code ec;
      bhttp::write_header(clientOut_, out, ec);
      if (ec) {
        abandon(x);
        return false;
      }
    }
    auto relayed = relayBody(up.in, up.buffer, *x.res, clientOut_, out);
    if (relayed.failed == Side::Read) proxyError(relayed.error.wrap("read response body"));
    const bool upstreamKeep = relayed.ok() && x.res->keep_alive();
    const bool whole = settleBody(x);
    if (!upstreamKeep || !whole) abandon(x);
    if (!relayed.ok()) return false;
    if (keep && !whole) lingeringClose();
    return keep && whole;
  }

  // The Connector's answer header; interim (1xx) answers other than a protocol switch are
  // skipped. The wait is bounded while the request body is not moving.
  Result<std::unique_ptr<ResponseParser>> readResponseHeader(Upstream& up, bool head, BodyPump* pump,
                                                            std::atomic<std::int64_t>& progress) {
    const auto limit = options_.responseHeaderTimeout;
    up.in.setKeepWaiting([pump, &progress, limit] {
      if (!pump || pump->done()) return false;
      return std::chrono::steady_clock::duration(nowTicks() - progress.load()) < limit;
    });
    up.stream->SetReadTimeout(limit);
    std::unique_ptr<ResponseParser> res;
    boost::system::error_code ec;
    for (;;) {
      res = std::make_unique<ResponseParser>();
      res->header_limit(kHeaderLimit);
      res->body_limit(kNoBodyLimit);
      if (head) res->skip(true);
      up.in.clearFailure();
      bhttp::read_header(up.in, up.buffer, *res, ec);
      if (ec) break;
      int status = res->get().result_int();
      if (status < 100 || status >= 200 || status == 101) break;
    }
    up.stream->SetReadTimeout(std::nullopt);
    up.in.setKeepWaiting({});
    if (ec) {
      if (ec == bhttp::error::end_of_stream) return fail("read response header: EOF");
      return fail(errorOf(up.in, ec).wrap("read response header"));
    }
    return res;
  }

  // Passes the protocol switch to the client, then copies bytes both ways until either side ends.
  bool switchProtocols(Upstream& up, ResponseParser& res) {
    auto& r = res.get();
    const std::string upgradeTo(r[bhttp::field::upgrade]);
    removeHopByHop(r);
    r.set(bhttp::field::connection, "Upgrade");
    r.set(bhttp::field::upgrade, upgradeTo);
    r.body().data = nullptr;
    r.body().size = 0;
    r.body().more = false;
    bhttp::response_serializer<bhttp::buffer_body> out(r);
    boost::system::error_code ec;
    bhttp::write(clientOut_, out, ec);
    if (ec) return false;
    auto flush = [](beast::flat_buffer& b, Stream& to) {
      std::string_view pending(static_cast<const char*>(b.data().data()), b.size());
      b.consume(b.size());
      return pending.empty() || to.WriteAll(pending);
    };
    if (!flush(clientBuffer_, *up.stream) || !flush(up.buffer, *client_)) return false;
    auto upstream = up.stream;
    up_.reset();
    (void)relayBoth(client_, upstream);
    return false;
  }

  // Waits for the request body to finish once the answer is out; stops it when the Connector
  // no longer reads it. True when the body was relayed whole (the connection can go on).
  bool settleBody(Exchange& x) {
    auto& pump = x.pump;
    if (!pump.started()) return x.req.is_done();
    if (!pump.waitFor(0ms)) {
      if (up_) up_->stream->Shutdown();
      if (!pump.waitFor(kLinger)) client_->Shutdown();
    }
    pump.join();
    return pump.result().ok();
  }

  // Gives the upstream connection up; the body pump, which uses it, is stopped first.
  void abandon(Exchange& x) {
    if (up_) up_->stream->Shutdown();
    settleBody(x);
    dropUpstream();
  }

  Result<Upstream*> acquire() {
    if (up_ && !idleAlive(*up_)) dropUpstream();
    if (up_) {
      up_->reused = true;
      return up_.get();
    }
    if (target_.host.empty()) return fail("http: no Host in request URL");
    auto s = Stream::Dial(target_.dialAddress, options_.dialTimeout);
    if (!s) return fail(s.error());
    session_.track(*s);
    if (target_.tls) {
      (*s)->SetReadTimeout(options_.dialTimeout);
      auto st = (*s)->StartTlsClient(target_.tlsOptions);
      (*s)->SetReadTimeout(std::nullopt);
      if (!st) {
        (*s)->Shutdown();
        return fail(st.error());
      }
    }
    up_ = std::make_unique<Upstream>(std::move(*s));
    return up_.get();
  }

  void dropUpstream() {
    if (!up_) return;
    up_->stream->Shutdown();
    up_.reset();
  }

  void proxyError(const Error& err) {
    if (!session_.quit()) log::error("HTTP proxy error", err);
  }

  // The answer to a failed forward; true when the connection may carry on.
  // No request body may still be flowing when this is called.
  bool badGateway(bool keep, unsigned clientVersion) {
    if (!client_->WriteAll(badGatewayText(keep, clientVersion))) return false;
    if (!keep) lingeringClose();
    return keep;
  }

  static std::string badGatewayText(bool keep, unsigned clientVersion) {
    std::string text = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n";
    if (!keep) text += "Connection: close\r\n";
    else if (clientVersion < 11) text += "Connection: keep-alive\r\n";
    return text + "\r\n";
  }

  void reject(const std::string& status) {
    std::string text = "HTTP/1.1 " + status.substr(0, status.find(':')) +
                       "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + status;
    if (client_->WriteAll(text)) lingeringClose();
  }

  // The body of a refused request is never read, so the connection ends with the answer.
  void refuse(const bhttp::request_header<>& head, const Refusal& r) {
    log::warn("Refused HTTP request", {{"status", r.status},
                                       {"reason", r.detail},
                                       {"method", std::string(head.method_string())},
                                       {"host", std::string(head[bhttp::field::host])}});
    reject(std::to_string(r.status) + " " + r.reason + ": " + r.detail);
  }

  // Ends our side, then reads on a moment so unread input does not turn our answer into a reset.
  void lingeringClose() {
    client_->CloseWrite();
    client_->SetReadTimeout(kLinger);
    char buf[16 * 1024];
    std::size_t total = 0;
    const auto until = std::chrono::steady_clock::now() + kLinger;
    while (total < (1 << 20) && std::chrono::steady_clock::now() < until) {
      auto n = client_->ReadSome(buf, sizeof buf);
      if (!n || *n == 0) break;
      total += *n;
    }
    client_->Shutdown();
  }

  const Target& target_;
  auth::Auth& auth_;
  const ProxyOptions& options_;
  std::shared_ptr<Stream> client_;
  Session& session_;
  BeastStream clientIn_, clientOut_;
  beast::flat_buffer clientBuffer_;
  std::unique_ptr<Upstream> up_;
  std::string clientIp_;
};

}  // namespace

Proxy::Proxy(Target target, std::shared_ptr<auth::Auth> authClient, ProxyOptions options)
    : target_(std::move(target)), authClient_(std::move(authClient)), options_(options) {}

void Proxy::ServeConnection(const std::shared_ptr<Stream>& client, Session& session) const {
  signals::SigpipeGuard guard;
  ClientConnection(target_, *authClient_, options_, client, session).run();
}

}  // namespace ombrix::sidecars::http
