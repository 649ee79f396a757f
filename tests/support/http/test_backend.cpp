/*
 * Plays the origin server behind the HTTP proxy, with a behaviour chosen by the request's path.
 * The TcpServer hands each connection to serve(), which does the TLS handshake if a certificate
 * was given, then loops: parse a header, record it under mu_, read the body, answer. Some paths
 * leave that loop early to produce a hang, a reset, an early refusal or a protocol switch. Tests
 * read the recorded requests through requests().
 */
#include "http/test_backend.h"

#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/sigpipe_guard.h"
#include "http/beast_stream.h"

namespace ombrix::sidecars::http::testing {
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using namespace std::chrono_literals;

namespace {

// For "/download?n=70000" and "n", the '?' is at 9, the match at 10 and the value starts at 12,
// giving "70000". A missing key and an empty value both give an empty string.
std::string queryValue(const std::string& target, const std::string& key) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  auto pos = target.find(key + "=", q);
  if (pos == std::string::npos) return {};
  auto start = pos + key.size() + 1;
  return target.substr(start, target.find('&', start) - start);
}

}  // namespace

// Names are compared without regard to case, and the first match wins. An absent header looks like
// an empty one here; count() tells them apart.
std::string SeenRequest::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (beast::iequals(beast::string_view(k.data(), k.size()), beast::string_view(name.data(), name.size()))) return v;
  return {};
}

int SeenRequest::count(std::string_view name) const {
  int n = 0;
  for (auto& [k, v] : headers)
    if (beast::iequals(beast::string_view(k.data(), k.size()), beast::string_view(name.data(), name.size()))) ++n;
  return n;
}

Backend::Backend(const std::string& certFile, const std::string& keyFile, const std::string& listen) {
  if (!certFile.empty()) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(ctx_, certFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("backend certificate");
  }
  auto s = TcpServer::Listen(listen, "tcp", [this](std::shared_ptr<Stream> c, Session& s) { serve(c, s); },
                             "backend accept");
  if (!s) throw std::runtime_error(s.error().text());
  server_ = std::move(*s);
}

Backend::~Backend() {
  // Comes before the context is freed, because sessions use it for their handshakes.
  Stop();
  if (ctx_) SSL_CTX_free(ctx_);
}

void Backend::Stop() { server_->Stop(); }

std::vector<SeenRequest> Backend::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

// Paths: /download?n=N chunked body of N pattern bytes; /upload answers "<bytes> <hash>" of
// the body; /bye closes after answering (?wait=ms later); /hang never answers; /reset resets the connection;
// /eof answers with a body that ends at the close; /early refuses (413) without reading the
// body; /upgrade switches to an echo protocol; /hop answers with connection-scoped headers;
// anything else "hello".
void Backend::serve(std::shared_ptr<Stream> conn, Session& session) {
  signals::SigpipeGuard guard;
  if (ctx_ && !conn->StartTlsServer(ctx_)) return;
  BeastStream in(*conn);
  // Lives outside the loop because a read can take in more than one request; the surplus is the
  // start of the next one, or of the upgraded protocol.
  beast::flat_buffer buffer;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    bhttp::request_parser<bhttp::buffer_body> p;
    // Replaces Beast's default limit, which would reject large uploads. It has to be set before
    // the header is read, since a Content-Length above the limit already fails there.
    p.body_limit(kNoBodyLimit);
    boost::system::error_code ec;
    bhttp::read_header(in, buffer, p, ec);
    if (ec) return;
    SeenRequest seen;
    auto& m = p.get();
    seen.method = std::string(m.method_string());
    seen.target = std::string(m.target());
    for (auto& f : m) seen.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    seen.peer = conn->PeerAddress();
    {
      // Recorded before the body is read, so requests that hang or are refused are visible as
      // well. The inner scope releases the lock before any slow answer.
      std::lock_guard lock(mu_);
      seen_.push_back(seen);
    }
    const std::string path = seen.target.substr(0, seen.target.find('?'));

    if (path == "/early") {
      (void)conn->WriteAll("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 8\r\nConnection: close\r\n\r\ntoo much");
      // Keeps the connection open for up to 200 × 50 ms = 10 s, as closing with unread body bytes
      // could reset it and lose the 413 on the way. Checking quit() lets a stop cut the wait
      // short.
      for (int i = 0; i < 200 && !session.quit(); ++i) std::this_thread::sleep_for(50ms);
      return;
    }
    if (path == "/reset") {
      // Linger switched on with a time of zero makes the close send a reset instead of an orderly
      // end.
      linger l{1, 0};
      ::setsockopt(conn->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
      return;
    }
    if (path == "/hang") {
      char b;
      (void)conn->ReadSome(&b, 1);  // until the test or the proxy gives up
      return;
    }

    Checksum sum;
    // The body is read for the remaining paths even if unused, so that the next request starts at
    // the right byte. Each round offers the whole chunk and Beast leaves the unused size behind:
    // 65536 offered with 1000 left means 64536 bytes to add.
    while (!p.is_done()) {
      p.get().body().data = chunk.data();
      p.get().body().size = chunk.size();
      bhttp::read_some(in, buffer, p, ec);
      // Signals that the offered chunk is full, which is no failure: the next round offers it
      // afresh.
      if (ec == bhttp::error::need_buffer) ec = {};
      if (ec) return;
      sum.add(chunk.data(), chunk.size() - p.get().body().size);
    }

    if (path == "/download") {
      // The leading "0" turns a missing n into zero instead of an exception, and leaves other
      // values unchanged because the number is read as decimal.
      std::uint64_t n = std::stoull("0" + queryValue(seen.target, "n"));
      if (!conn->WriteAll("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/octet-stream\r\n\r\n"))
        return;
      for (std::uint64_t off = 0; off < n;) {
        // For n = 70000 this sends 65536 bytes under the size line "10000", then 4464 under
        // "1170".
        std::size_t len = std::min<std::uint64_t>(chunk.size(), n - off);
        // The byte depends on its offset in the whole body, not in the chunk, so the content is
        // the same however it is split.
        for (std::size_t i = 0; i < len; ++i) chunk[i] = patternByte(off + i);
        char head[32];
        std::snprintf(head, sizeof head, "%zx\r\n", len);
        if (!conn->WriteAll(head) || !conn->WriteAll({chunk.data(), len}) || !conn->WriteAll("\r\n")) return;
        off += len;
      }
      if (!conn->WriteAll("0\r\n\r\n")) return;
    } else if (path == "/upload") {
      auto text = sum.text();
      if (!conn->WriteAll("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text))
        return;
    } else if (path == "/bye") {
      // Claims nothing about the connection, then closes it anyway.
      (void)conn->WriteAll("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nbye");
      // The client already has a complete response here, so the delay leaves a time in which the
      // connection looks reusable before it closes.
      if (auto wait = queryValue(seen.target, "wait"); !wait.empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(wait)));
      return;
    } else if (path == "/eof") {
      (void)conn->WriteAll("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nstreamed-until-close");
      // With neither a length nor chunks, the end of the stream is what ends the body.
      conn->CloseWrite();
      return;
    } else if (path == "/upgrade") {
      if (!conn->WriteAll("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: echo\r\n\r\nready;"))
        return;
      // Bytes that arrived along with the request already belong to the echo protocol. They sit in
      // the buffer, so reading from the connection alone would miss them.
      std::string_view pending(static_cast<const char*>(buffer.data().data()), buffer.size());
      if (!pending.empty() && !conn->WriteAll(pending)) return;
      // The upgraded connection echoes until the client closes its side.
      char echo[32 * 1024];
      for (;;) {
        auto n = conn->ReadSome(echo, sizeof echo);
        if (!n || *n == 0 || !conn->WriteAll(std::string_view(echo, *n))) break;
      }
      conn->CloseWrite();
      return;
    } else if (path.rfind("/hop", 0) == 0) {
      // Connection names X-Backend-Hop, which makes that header connection-scoped like the
      // standard ones beside it. X-Backend-Kept is not named, so it is the one to look for past a
      // proxy.
      if (!conn->WriteAll("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive, X-Backend-Hop\r\n"
                          "X-Backend-Hop: 1\r\nKeep-Alive: timeout=5\r\nProxy-Authenticate: Basic\r\n"
                          "Upgrade: h2c\r\nTrailer: X-Sum\r\nX-Backend-Kept: yes\r\n\r\nhop"))
        return;
    } else {
      // A HEAD answer keeps the length of 5 but carries no body; extra bytes would be read as the
      // start of the next response.
      std::string body = seen.method == "HEAD" ? "" : "hello";
      if (!conn->WriteAll("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Backend: yes\r\n\r\n" + body)) return;
    }
  }
}

}  // namespace ombrix::sidecars::http::testing
