/*
 * Serves HTTP/1.1 with blocking Boost.Beast calls: an accept thread hands each connection to its
 * own thread, which repeats read, handler call and write until the connection ends. Start binds
 * the listener and fills Impl before the accept thread exists, so handler, TLS context, host and
 * port are later read without a lock. The session map and the stopping flag are shared between
 * threads and guarded by mu. Stop wakes blocked calls by shutting down the sockets, then joins the
 * accept thread before the connection threads, so that no new session can appear meanwhile.
 */
#include "devplane/http_server.h"

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <openssl/ssl.h>

#include "core/log.h"

namespace ombrix::devplane {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// 16 * 2^20 = 16,777,216 bytes; a longer body makes the read in serveStream fail.
constexpr std::size_t kBodyLimit = 16u << 20;

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Gives 0 to 15, or -1 for a non-hex character, which percentDecode takes as the sign to leave an
// escape alone.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return {};
}

std::string HttpRequest::query() const {
  auto q = target.find('?');
  return q == std::string::npos ? std::string() : target.substr(q + 1);
}

// A malformed or cut-off escape passes through unchanged: "%zz" and a trailing "%4" stay as they
// are, while "%2F" gives 2 * 16 + 15 = 47, a slash. The result is not decoded again, so "%2541"
// becomes "%41".
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits on '&' and the first '=' before decoding, so an encoded "%26" inside a value does not end
// it. For name "b" in "a=1&b=x%20y", the first pass drops "a=1&" and the second returns "x y". The
// first match wins, and a name without '=' gives an empty string, just like a missing one.
std::string queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

struct HttpServer::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  HttpHandler handler;
  std::optional<ssl::context> tls;
  std::string host;
  std::uint16_t port = 0;
  std::thread acceptThread;

  // A connection as Stop and the accept loop see it, under mu. fd goes back to -1 before the
  // socket is closed; done means the thread no longer needs mu and can be joined.
  struct Session {
    std::thread thread;
    int fd = -1;
    bool done = false;
  };
  std::mutex mu;
  bool stopping = false;
  std::map<std::uint64_t, Session> sessions;
  std::uint64_t nextId = 0;

  void acceptLoop();
  void reapLocked(std::vector<std::thread>& out);
  void serve(std::uint64_t id, tcp::socket socket);
  template <class Stream>
  void serveStream(Stream& stream);
  HttpResponse dispatch(const HttpRequest& req);
};

// Needs mu held. Hands the finished threads to the caller, which joins them after releasing the
// lock.
void HttpServer::Impl::reapLocked(std::vector<std::thread>& out) {
  for (auto it = sessions.begin(); it != sessions.end();) {
    if (it->second.done) {
      out.push_back(std::move(it->second.thread));
      it = sessions.erase(it);
    } else {
      ++it;
    }
  }
}

void HttpServer::Impl::acceptLoop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    std::vector<std::thread> finished;
    {
      std::lock_guard lock(mu);
      // Stop sets the flag before it shuts down the acceptor, so the accept it wakes ends here. A
      // connection accepted at that moment is closed when socket goes out of scope.
      if (stopping) return;
      if (!ec) {
        reapLocked(finished);
        std::uint64_t id = nextId++;
        auto& s = sessions[id];
        // Must be read before the socket moves into the thread; Stop uses it to interrupt a
        // blocked read.
        s.fd = socket.native_handle();
        try {
          // serve needs mu to mark its session done, and mu is held here, so even a very short
          // connection cannot be reaped before its thread is stored.
          s.thread = std::thread([this, id, sock = std::move(socket)]() mutable { serve(id, std::move(sock)); });
        } catch (const std::exception& e) {
          sessions.erase(id);
          log::error("Failed to start connection thread", Error(e.what()));
        }
      }
    }
    for (auto& t : finished) t.join();
    // Out of descriptors and the like: do not spin.
    if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// An exception leaving a connection thread would end the whole process, so it becomes a 500 here.
// Its text goes to the log only; the client gets a fixed body.
HttpResponse HttpServer::Impl::dispatch(const HttpRequest& req) {
  try {
    return handler(req);
  } catch (const std::exception& e) {
    log::error("Request handler failed", Error(e.what()), {{"path", req.path()}});
  } catch (...) {
    log::error("Request handler failed", log::Fields{{"path", req.path()}});
  }
  return HttpResponse{500, {{"Content-Type", "application/json"}}, R"({"code":"internal","message":"internal error"})"};
}

template <class Stream>
void HttpServer::Impl::serveStream(Stream& stream) {
  // Outlives the single request: a read may already take in bytes of a pipelined next one, and the
  // next parser has to start from them.
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    boost::system::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) return;
    if (ec) {
      // Only answer input we could not parse; a dropped connection gets nothing.
      if (ec.category() == http::make_error_code(http::error::body_limit).category()) {
        // Reached for errors of Beast's HTTP category, which include a body over kBodyLimit, so
        // that too is answered with 400. The start of a next request can no longer be found, hence
        // no keep-alive.
        http::response<http::string_body> bad{http::status::bad_request, 11};
        bad.set(http::field::content_type, "text/plain");
        bad.body() = "bad request\n";
        bad.keep_alive(false);
        bad.prepare_payload();
        http::write(stream, bad, ec);
      }
      return;
    }
    auto& msg = parser.get();
    HttpRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& field : msg) req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    req.body = std::move(msg.body());

    HttpResponse out = dispatch(req);

    http::response<http::string_body> res{static_cast<http::status>(out.status), msg.version()};
    // insert keeps repeated names, so several Set-Cookie headers all go out; set would leave only
    // the last.
    for (const auto& [k, v] : out.headers) res.insert(k, v);
    res.body() = std::move(out.body);
    res.keep_alive(msg.keep_alive());
    // Has to follow the body assignment, because it derives Content-Length from the body.
    res.prepare_payload();
    http::write(stream, res, ec);
    if (ec || !res.keep_alive()) return;
  }
}

void HttpServer::Impl::serve(std::uint64_t id, tcp::socket socket) {
  if (tls) {
    ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) {
      serveStream(stream);
      SSL_shutdown(stream.native_handle());  // one close_notify; no wait for the peer's
    }
    // Withdrawing fd and closing the socket under one lock keeps Stop from shutting down a
    // descriptor number that the system has already given to something else.
    std::lock_guard lock(mu);
    sessions[id].done = true;
    sessions[id].fd = -1;
    stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    stream.next_layer().close(ec);
  } else {
    serveStream(socket);
    boost::system::error_code ec;
    std::lock_guard lock(mu);
    sessions[id].done = true;
    sessions[id].fd = -1;
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() { Stop(); }

std::uint16_t HttpServer::port() const { return impl_->port; }
const std::string& HttpServer::host() const { return impl_->host; }

Result<std::unique_ptr<HttpServer>> HttpServer::Start(const ListenAddress& address, HttpHandler handler,
                                                      std::optional<TlsIdentity> tlsIdentity) {
  auto impl = std::make_unique<Impl>();
  impl->handler = std::move(handler);
  boost::system::error_code ec;
  if (tlsIdentity) {
    try {
      impl->tls.emplace(ssl::context::tls_server);
      impl->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
      impl->tls->use_certificate_chain(asio::buffer(tlsIdentity->certPem));
      impl->tls->use_private_key(asio::buffer(tlsIdentity->keyPem), ssl::context::pem);
    } catch (const std::exception& e) {
      return fail(std::string("failed to load TLS identity: ") + e.what());
    }
  }
  // Takes numeric addresses only and looks up no names, so "localhost" must be translated
  // beforehand, as parseListenAddress does.
  auto ip = asio::ip::make_address(address.host, ec);
  if (ec) return fail("invalid listen address " + address.host + ": " + ec.message());
  tcp::endpoint endpoint(ip, address.port);
  impl->acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string where = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    return fail("failed to listen on " + where + ":" + std::to_string(address.port) + ": " + ec.message());
  }
  impl->host = address.host;
  // Asks the socket, because a requested port of 0 is replaced by a free one at bind.
  impl->port = impl->acceptor.local_endpoint(ec).port();
  // The Impl keeps its address when the unique_ptr moves into the HttpServer, so the thread can
  // hold a raw pointer.
  Impl* raw = impl.get();
  try {
    impl->acceptThread = std::thread([raw] { raw->acceptLoop(); });
  } catch (const std::exception& e) {
    return fail(std::string("failed to start accept thread: ") + e.what());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

void HttpServer::Stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    // A repeated call, such as the destructor's after an explicit Stop, ends here without using
    // the closed acceptor.
    if (impl_->stopping && !impl_->acceptThread.joinable() && impl_->sessions.empty()) return;
    impl_->stopping = true;
    // Wakes the blocked accept and every blocked read.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    for (auto& [id, s] : impl_->sessions)
      if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  }
  if (impl_->acceptThread.joinable()) impl_->acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    // Takes the threads but leaves the entries, since each running connection still marks its own
    // entry on the way out. It needs mu for that, so the joins below run unlocked.
    for (auto& [id, s] : impl_->sessions) threads.push_back(std::move(s.thread));
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
  {
    std::lock_guard lock(impl_->mu);
    impl_->sessions.clear();
  }
  boost::system::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace ombrix::devplane
