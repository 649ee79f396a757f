/*
 * Serves scripted HTTP answers on a loopback port with blocking calls: one thread accepts, and
 * each accepted connection gets its own thread that reads requests in a loop. A request is
 * recorded, then matched by its exact target to a handler. One mutex guards routes, records,
 * sockets and session threads, so a test may add routes or read records while traffic runs.
 */
#include "api/fake_connect_server.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace ombrix::api::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string gzipCompress(const std::string& data) {
  z_stream z{};
  // 15 is zlib's largest window (32 KB); adding 16 selects a gzip header and trailer instead of
  // zlib's own.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // Sized for the worst case, so the single Z_FINISH call can write the whole stream; total_out
  // then trims the rest.
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

FakeResponse protoReply(const google::protobuf::MessageLite& message) {
  FakeResponse r;
  message.SerializeToString(&r.body);
  return r;
}

FakeResponse connectError(int status, const std::string& code, const std::string& message) {
  FakeResponse r;
  r.status = status;
  r.contentType = "application/json";
  // Neither text is escaped, so both must be free of quotes and backslashes.
  r.body = "{\"code\":\"" + code + "\",\"message\":\"" + message + "\"}";
  return r;
}

struct FakeConnectServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  mutable std::mutex mu;
  std::map<std::string, Handler> routes;
  std::vector<RecordedRequest> recorded;
  std::vector<std::shared_ptr<tcp::socket>> sockets;
  std::vector<std::thread> sessions;
  std::atomic<bool> stopping{false};

  void serve(std::shared_ptr<tcp::socket> socket) {
    // Outlives each request: a read may take in bytes of the next one, which the following pass
    // needs.
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      // 512 MiB, in place of Beast's much smaller default limit for request bodies.
      parser.body_limit(512u << 20);
      http::read(*socket, buffer, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      for (const auto& f : req) {
        std::string name(f.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        rec.headers[name] = std::string(f.value());
      }
      rec.body = req.body();
      Handler handler;
      {
        // Recorded before the answer is sent, so a client holding its response finds the request
        // in requests(). The handler is copied and runs after the lock is released, so it may
        // itself call on() or requests().
        std::lock_guard lock(mu);
        recorded.push_back(rec);
        if (auto it = routes.find(rec.target); it != routes.end()) handler = it->second;
      }
      FakeResponse answer = handler ? handler(rec) : connectError(404, "unimplemented", "no route");
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      res.set(http::field::content_type, answer.contentType);
      if (answer.gzip) {
        res.set(http::field::content_encoding, "gzip");
        res.body() = gzipCompress(answer.body);
      } else {
        res.body() = answer.body;
      }
      res.keep_alive(req.keep_alive());
      // Sets Content-Length from the body, so it must follow the choice between gzip and plain.
      res.prepare_payload();
      http::write(*socket, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  void acceptLoop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      // The destructor's own connection is accepted without error; only the flag tells it from a
      // client's.
      if (ec || stopping) return;
      std::lock_guard lock(mu);
      sockets.push_back(socket);
      sessions.emplace_back([this, socket] { serve(socket); });
    }
  }
};

FakeConnectServer::FakeConnectServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick a free port, which url() reads back.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

FakeConnectServer::~FakeConnectServer() {
  // Set before the connection below, or the loop would serve it as a client and block in accept
  // again.
  impl_->stopping = true;
  beast::error_code ec;
  // Wake the blocking accept with a connection of our own, then close everything.
  {
    tcp::socket poke(impl_->io);
    poke.connect(impl_->acceptor.local_endpoint(), ec);
  }
  // Once this thread has ended, no session can be added behind the lists handled below.
  impl_->acceptThread.join();
  impl_->acceptor.close(ec);
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(impl_->mu);
    // Shutdown ends reads that still block. The threads are joined after the lock is released,
    // since a session may need it to finish its request.
    for (auto& s : impl_->sockets) s->shutdown(tcp::socket::shutdown_both, ec);
    sessions.swap(impl_->sessions);
  }
  for (auto& t : sessions) t.join();
}

std::string FakeConnectServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port());
}

void FakeConnectServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[path] = std::move(handler);
}

std::vector<RecordedRequest> FakeConnectServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

size_t FakeConnectServer::requestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded.size();
}

}  // namespace ombrix::api::testing
