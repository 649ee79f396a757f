#include "sidecars/http/proxy.h"

#include <poll.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <array>
#include <optional>

#include "core/log.h"
#include "sidecars/common/async_relay.h"
#include "sidecars/common/deadline.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/offload.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/http/body_pump.h"
#include "sidecars/http/codec/headers.h"
#include "sidecars/http/codec/request_guard.h"
#include "sidecars/http/message_io.h"
#include "sidecars/http/silence_limit.h"

namespace ombrix::sidecars::http {
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kHeaderLimit = 1 << 20;
// How long a closing connection keeps reading so the peer sees our answer rather than a reset.
constexpr auto kLinger = 500ms;
// How long an answer waits for the request body to end before the client connection is given up.
constexpr auto kBodyGrace = 100ms;

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;
using ResponseParser = bhttp::response_parser<bhttp::buffer_body>;

// Ends reads and writes on the connection yet keeps it, as a shutdown does: a peer still reading
// gets an end rather than a reset.
void shutDown(AsyncStream& s) {
  boost::system::error_code ignored;
  s.Lowest().shutdown(AsyncStream::Socket::shutdown_both, ignored);
}

struct Upstream {
  explicit Upstream(std::shared_ptr<AsyncStream> s) : stream(std::move(s)), out(*stream) {}
  std::shared_ptr<AsyncStream> stream;
  StreamWriter out;
  beast::flat_buffer buffer;
  bool reused = false;
};

// An idle connection with bytes waiting is out of step. One that became readable was closed by
// the Connector: probing for that costs a call per request, so it is left to requests that
// could not go again on a fresh connection.
bool idleAlive(Upstream& up, bool probe) {
  if (up.buffer.size() > 0) return false;
  if (!probe) return true;
  pollfd p{up.stream->Lowest().native_handle(), POLLIN, 0};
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
int localPort(AsyncStream& s) {
  boost::system::error_code ec;
  auto ep = s.Lowest().local_endpoint(ec);
  return ec ? 0 : ep.port();
}

class ClientConnection {
 public:
  ClientConnection(const Target& target, auth::Auth& auth, const ProxyOptions& options,
                   std::shared_ptr<AsyncStream> client, AsyncSession& session)
      : target_(target), auth_(auth), options_(options), client_(std::move(client)), session_(session),
        clientOut_(*client_) {}

  asio::awaitable<void> run() {
    auto peer = client_->PeerAddress();
    auto hp = splitHostPort(peer);
    clientIp_ = hp ? hp->host : peer;
    const int ownPort = localPort(*client_);
    // Connections that never send, or idle on for good, must not pile up.
    auto wait = options_.firstRequestWait;
    while (!session_.Stopping()) {
      RequestParser req;
      req.header_limit(kHeaderLimit);
      req.body_limit(kNoBodyLimit);
      ReadResult got;
      {
        Deadline limit(*client_, wait);
        got = co_await readHeader(*client_, clientBuffer_, req);
      }
      wait = options_.idleWait;
      if (!got) {
        // A client that left (between requests or half way) gets no answer.
        if (got.failure || got.ec == bhttp::error::end_of_stream || got.ec == bhttp::error::partial_message) break;
        co_await reject(got.ec == bhttp::error::header_limit ? "431 Request Header Fields Too Large" : "400 Bad Request");
        break;
      }
      if (auto refusal = checkRequest(req.get(), ownPort)) {
        co_await refuse(req.get(), *refusal);
        break;
      }
      if (!co_await serveOne(req)) break;
      trimBuffer(clientBuffer_);
      if (up_) trimBuffer(up_->buffer);
    }
    dropUpstream();
  }

 private:
  // What one request needs on its way through.
  struct Exchange {
    Exchange(RequestParser& r, const asio::any_io_executor& executor) : req(r), pump(executor) {}
    RequestParser& req;
    bool clientKeep = false, head = false, hasBody = false, upgrade = false, expectContinue = false;
    unsigned clientVersion = 11;
    std::string upgradeTo;
    Progress progress = std::chrono::steady_clock::now();
    std::optional<MessageWriter> writer;
    std::optional<ResponseParser> res;
    BodyPump pump;
  };

  // Answers one request; false when the client connection must close.
  asio::awaitable<bool> serveOne(RequestParser& req) {
    Exchange x(req, client_->Executor());
    bool keep = co_await exchange(x);
    // Every way above settles the body; should one not, the connection goes rather than the pump outliving its request.
    if (x.pump.started() && !x.pump.done()) {
      dropUpstream();
      client_->Close();
      co_await x.pump.join();
      keep = false;
    }
    co_return keep;
  }

  asio::awaitable<bool> exchange(Exchange& x) {
    auto& msg = x.req.get();
    x.clientKeep = x.req.keep_alive();
    x.clientVersion = msg.version();
    x.head = msg.method() == bhttp::verb::head;
    x.hasBody = !x.req.is_done();
    x.upgrade = !x.hasBody && wantsUpgrade(msg);
    x.upgradeTo = std::string(msg[bhttp::field::upgrade]);
    x.expectContinue = beast::iequals(msg[bhttp::field::expect], "100-continue");

    // The in-process store answers at once; the system's secret store is a D-Bus round trip, kept off the loop.
    Result<auth::DatabaseCredentials> creds;
    if (auth_.headless()) creds = auth_.GetDatabaseCredentials();
    else creds = co_await offload([&auth = auth_] { return auth.GetDatabaseCredentials(); });
    if (!creds) {
      log::error("Failed to get database credentials", creds.error());
      co_return co_await badGateway(x.clientKeep && !x.hasBody, x.clientVersion);
    }
    if (auto st = rewriteRequest(x, *creds); !st) {
      proxyError(st.error());
      co_return co_await badGateway(x.clientKeep && !x.hasBody, x.clientVersion);
    }
    if (auto st = co_await forward(x); !st) co_return co_await forwardFailed(x, st.error());

    if (x.res->get().result_int() == 101) {
      auto switched = x.res->get()[bhttp::field::upgrade];
      if (!x.upgrade || !beast::iequals(switched, x.upgradeTo)) {
        proxyError(Error("backend tried to switch protocol " + std::string(switched) + " when " + x.upgradeTo +
                         " was requested"));
        dropUpstream();
        co_return co_await badGateway(false, x.clientVersion);
      }
      co_return co_await switchProtocols(*x.res);
    }
    co_return co_await answer(x);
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
  asio::awaitable<Status> forward(Exchange& x) {
    for (int attempt = 0;; ++attempt) {
      auto conn = co_await acquire(x.hasBody);
      if (!conn) co_return fail(conn.error());
      Upstream* up = *conn;
      x.writer.emplace(x.req.get());
      std::optional<Error> failure;
      if (x.hasBody) {
        if (x.expectContinue && x.clientVersion >= 11 && !co_await writeClient("HTTP/1.1 100 Continue\r\n\r\n"))
          co_return fail("write 100 Continue to client");
        x.pump.start(relayBody(*client_, clientBuffer_, x.req, up->out, *x.writer, &x.progress));
      } else if (auto sent = co_await relayBody(*client_, clientBuffer_, x.req, up->out, *x.writer); !sent.ok()) {
        failure = sent.error.wrap("write request");
      }
      if (!failure) {
        if (auto got = co_await readResponseHeader(x, *up); !got) failure = got.error();
      }
      if (!failure) co_return Status{};
      // A kept connection the Connector closed meanwhile: a request without body may go again.
      const bool retry = attempt == 0 && up->reused && !x.hasBody;
      x.res.reset();
      if (!retry) co_return fail(*failure);
      dropUpstream();
    }
  }

  // 502 for a request that got no answer. The connection goes on only if its body was relayed whole.
  asio::awaitable<bool> forwardFailed(Exchange& x, const Error& err) {
    proxyError(err);
    if (up_) shutDown(*up_->stream);
    const bool whole = !x.pump.started() ? x.req.is_done() : x.pump.done() && x.pump.result().ok();
    if (whole) {
      co_await abandon(x);
      co_return co_await badGateway(x.clientKeep, x.clientVersion);
    }
    // Tell the client first; its body may still be arriving.
    const std::string text = badGatewayText(false, x.clientVersion);
    if (co_await writeClient(text)) {
      co_await settleBody(x);
      co_await lingeringClose();
    }
    co_await abandon(x);
    co_return false;
  }

  // Relays the Connector's answer to the client; true when the client connection goes on.
  asio::awaitable<bool> answer(Exchange& x) {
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
    const bool unfinished = x.pump.started() && !co_await x.pump.waitFor(kBodyGrace);
    const bool keep = x.clientKeep && !mustClose && !unfinished;
    r.version(11);
    if (!keep) r.set(bhttp::field::connection, "close");
    else if (x.clientVersion < 11) r.set(bhttp::field::connection, "keep-alive");

    Upstream& up = *up_;
    MessageWriter out(x.res->get());
    // Nothing of the body is here yet: the client sees the answer begin before the body's
    // first byte (streams, events).
    if (!x.res->is_done() && up.buffer.size() == 0) out.Head(r, clientOut_.Pending());
    auto relayed = co_await relayBody(*up.stream, up.buffer, *x.res, clientOut_, out);
    if (relayed.failed == Side::Read) proxyError(relayed.error.wrap("read response body"));
    const bool upstreamKeep = relayed.ok() && x.res->keep_alive();
    const bool whole = co_await settleBody(x);
    if (!upstreamKeep || !whole) co_await abandon(x);
    if (!relayed.ok()) co_return false;
    if (keep && !whole) co_await lingeringClose();
    co_return keep && whole;
  }

  // The Connector's answer header; interim (1xx) answers other than a protocol switch are
  // skipped. Silence is bounded, counted from the last move of the request body or the answer.
  asio::awaitable<Status> readResponseHeader(Exchange& x, Upstream& up) {
    x.progress = std::chrono::steady_clock::now();
    SilenceLimit limit(*up.stream, options_.responseHeaderTimeout, x.progress);
    ReadResult got;
    for (;;) {
      auto& res = x.res.emplace();
      res.header_limit(kHeaderLimit);
      res.body_limit(kNoBodyLimit);
      if (x.head) res.skip(true);
      got = co_await readHeader(*up.stream, up.buffer, res, &x.progress);
      if (!got) break;
      int status = res.get().result_int();
      if (status < 100 || status >= 200 || status == 101) break;
    }
    if (got) co_return Status{};
    if (got.ec == bhttp::error::end_of_stream) co_return fail("read response header: EOF");
    co_return fail(got.error().wrap("read response header"));
  }

  // Passes the protocol switch to the client, then copies bytes both ways until either side ends.
  asio::awaitable<bool> switchProtocols(ResponseParser& res) {
    auto& r = res.get();
    const std::string upgradeTo(r[bhttp::field::upgrade]);
    removeHopByHop(r);
    r.set(bhttp::field::connection, "Upgrade");
    r.set(bhttp::field::upgrade, upgradeTo);
    appendHead(r, clientOut_.Pending());
    // What either side sent past the switch goes along.
    auto upstream = up_->stream;
    auto pending = [](beast::flat_buffer& b) {
      std::string_view bytes(static_cast<const char*>(b.data().data()), b.size());
      return bytes;
    };
    clientOut_.Pending().append(pending(up_->buffer));
    if (!co_await clientOut_.Flush()) co_return false;
    if (clientBuffer_.size() > 0) {
      up_->out.Pending().append(pending(clientBuffer_));
      clientBuffer_.consume(clientBuffer_.size());
      if (!co_await up_->out.Flush()) co_return false;
    }
    up_.reset();
    (void)co_await relayBoth(*client_, *upstream);
    co_return false;
  }

  // Waits for the request body to finish once the answer is out; stops it when the Connector
  // no longer reads it. True when the body was relayed whole (the connection can go on).
  asio::awaitable<bool> settleBody(Exchange& x) {
    auto& pump = x.pump;
    if (!pump.started()) co_return x.req.is_done();
    if (!pump.done()) {
      if (up_) shutDown(*up_->stream);
      if (!co_await pump.waitFor(kLinger)) shutDown(*client_);
    }
    co_await pump.join();
    co_return pump.result().ok();
  }

  // Gives the upstream connection up; the body pump, which uses it, is stopped first.
  asio::awaitable<void> abandon(Exchange& x) {
    if (up_) shutDown(*up_->stream);
    co_await settleBody(x);
    dropUpstream();
  }

  asio::awaitable<Result<Upstream*>> acquire(bool probe) {
    if (up_ && !idleAlive(*up_, probe)) dropUpstream();
    if (up_) {
      up_->reused = true;
      co_return up_.get();
    }
    if (target_.host.empty()) co_return fail("http: no Host in request URL");
    auto s = std::make_shared<AsyncStream>(client_->Executor());
    session_.Track(s);  // a stop ends the dial too
    if (auto st = co_await s->Connect(target_.dialAddress, options_.dialTimeout); !st) co_return fail(st.error());
    if (target_.tls) {
      Deadline handshake(*s, options_.dialTimeout);
      if (auto st = co_await s->StartTlsClient(target_.tlsOptions); !st) {
        s->Close();
        co_return fail(st.error());
      }
    }
    up_ = std::make_unique<Upstream>(std::move(s));
    co_return up_.get();
  }

  void dropUpstream() {
    if (!up_) return;
    up_->stream->Close();
    up_.reset();
  }

  void proxyError(const Error& err) {
    if (!session_.Stopping()) log::error("HTTP proxy error", err);
  }

  asio::awaitable<bool> writeClient(std::string_view text) {
    clientOut_.Pending().append(text);
    co_return static_cast<bool>(co_await clientOut_.Flush());
  }

  // The answer to a failed forward; true when the connection may carry on.
  // No request body may still be flowing when this is called.
  asio::awaitable<bool> badGateway(bool keep, unsigned clientVersion) {
    // Kept in the frame: a temporary in a co_await expression is not safe with GCC 12.
    const std::string text = badGatewayText(keep, clientVersion);
    if (!co_await writeClient(text)) co_return false;
    if (!keep) co_await lingeringClose();
    co_return keep;
  }

  static std::string badGatewayText(bool keep, unsigned clientVersion) {
    std::string text = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n";
    if (!keep) text += "Connection: close\r\n";
    else if (clientVersion < 11) text += "Connection: keep-alive\r\n";
    return text + "\r\n";
  }

  asio::awaitable<void> reject(std::string_view status) {
    const std::string text = "HTTP/1.1 " + std::string(status.substr(0, status.find(':'))) +
                             "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" +
                             std::string(status);
    if (co_await writeClient(text)) co_await lingeringClose();
  }

  // The body of a refused request is never read, so the connection ends with the answer.
  asio::awaitable<void> refuse(const bhttp::request_header<>& head, const Refusal& r) {
    log::warn("Refused HTTP request", {{"status", r.status},
                                       {"reason", r.detail},
                                       {"method", std::string(head.method_string())},
                                       {"host", std::string(head[bhttp::field::host])}});
    const std::string status = std::to_string(r.status) + " " + r.reason + ": " + r.detail;
    co_await reject(status);
  }

  // Ends our side, then reads on a moment so unread input does not turn our answer into a reset.
  asio::awaitable<void> lingeringClose() {
    client_->CloseWrite();
    Deadline linger(*client_, kLinger);
    std::array<char, 4096> sink;
    for (std::size_t total = 0; total < (1 << 20);) {
      auto n = co_await client_->ReadSome(sink.data(), sink.size());
      if (!n || *n == 0) break;
      total += *n;
    }
    shutDown(*client_);
  }

  const Target& target_;
  auth::Auth& auth_;
  const ProxyOptions& options_;
  std::shared_ptr<AsyncStream> client_;
  AsyncSession& session_;
  StreamWriter clientOut_;
  beast::flat_buffer clientBuffer_;
  std::unique_ptr<Upstream> up_;
  std::string clientIp_;
};

}  // namespace

Proxy::Proxy(Target target, std::shared_ptr<auth::Auth> authClient, ProxyOptions options)
    : target_(std::move(target)), authClient_(std::move(authClient)), options_(options) {}

asio::awaitable<void> Proxy::ServeConnection(std::shared_ptr<AsyncStream> client, AsyncSession& session) const {
  ClientConnection connection(target_, *authClient_, options_, std::move(client), session);
  co_await connection.run();
}

}  // namespace ombrix::sidecars::http
