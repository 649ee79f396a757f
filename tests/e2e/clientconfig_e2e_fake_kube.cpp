/*
 * Serves HTTP requests over TLS on a loopback port, with one thread for accepting and one for each
 * connection. A session looks at the first byte to see whether TLS starts at once or a CONNECT
 * request comes first, then answers requests until the client leaves. Requests are recorded before
 * their answer is sent, so a client that has its answer can already be found in requests(). The
 * mutex guards the session threads, their sockets and the recorded requests; the token callback
 * runs on session threads outside it.
 */
#include "clientconfig_e2e_fake_kube.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "loopback_listener.h"

namespace ombrix::e2e {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The value of header `name` in a header block, or "".
std::string header(const std::string& head, const std::string& name) {
  std::string want = lower(name) + ":";
  std::size_t pos = head.find("\r\n");
  // pos stays on a line break, which skips the request line. A head that ends in a line break
  // stops here, as pos + 2 then equals its size.
  while (pos != std::string::npos && pos + 2 < head.size()) {
    std::size_t end = head.find("\r\n", pos + 2);
    std::string line = head.substr(pos + 2, end == std::string::npos ? std::string::npos : end - pos - 2);
    if (lower(line.substr(0, want.size())) == want) {
      std::string v = line.substr(want.size());
      // A value of spaces only becomes empty, since npos erases the whole string.
      v.erase(0, v.find_first_not_of(' '));
      return v;
    }
    pos = end;
  }
  return "";
}

// The reason goes into the JSON unescaped, so it must hold no quotes or backslashes.
std::string statusJson(int code, const std::string& reason) {
  return R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":")" + reason +
         R"(","reason":")" + reason + R"(","code":)" + std::to_string(code) + "}";
}

std::string response(int code, const std::string& text, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(code) + " " + text +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads the plain-text CONNECT request byte by byte so that no TLS byte after it is consumed.
bool readPlainHead(int fd, std::string& head) {
  char c;
  // The limit ends a head that never reaches its blank line.
  while (head.size() < 8192) {
    if (::recv(fd, &c, 1, 0) != 1) return false;
    head += c;
    if (head.ends_with("\r\n\r\n")) return true;
  }
  return false;
}

bool sendAll(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    // send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test program.
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const std::string FakeKubeApiServer::kVersionBody =
    R"({"major":"1","minor":"32","gitVersion":"v1.32.0-ombrix-fake","platform":"linux/amd64"})";

// A certificate or key that does not load leaves port_ at 0 and starts no thread. The accept
// thread starts last, when the members it reads are set.
FakeKubeApiServer::FakeKubeApiServer(const std::string& certFile, const std::string& keyFile,
                                     std::function<bool(const std::string&)> acceptToken)
    : acceptToken_(std::move(acceptToken)) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, certFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
    return;
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  auto l = testing::listenOnLoopback();
  listenFd_ = l.fd;
  port_ = l.port;
  if (listenFd_ < 0) return;
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is stopped and joined first, so no session can be added while the list is
// taken over below.
FakeKubeApiServer::~FakeKubeApiServer() {
  stopping_ = true;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  std::vector<std::thread> sessions;
  {
    std::lock_guard lock(mu_);
    // This wakes sessions blocked on their socket. The descriptors listed are still open, because
    // serve removes and closes its own under the same lock.
    for (int fd : sessionFds_) ::shutdown(fd, SHUT_RDWR);
    sessions.swap(sessions_);
  }
  // Joined without the lock, since each session takes it once more before it ends.
  for (auto& t : sessions) t.join();
  if (ctx_) SSL_CTX_free(ctx_);
}

std::vector<FakeKubeApiServer::Request> FakeKubeApiServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void FakeKubeApiServer::record(Request r) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(r));
}

void FakeKubeApiServer::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stuck client must not hold the test.
    timeval tv{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mu_);
    // The stop flag may have been set while accept4 was returning; such a connection gets no
    // session.
    if (stopping_) {
      ::close(fd);
      return;
    }
    sessionFds_.push_back(fd);
    sessions_.emplace_back([this, fd] { serve(fd); });
  }
}

// The token is checked before the path, so an unknown path with a bad token gives 401, not 404.
// For "GET /k8s1/version?x=1 HTTP/1.1" the record keeps "/k8s1/version?x=1", while the comparison
// uses "/k8s1/version".
std::pair<FakeKubeApiServer::Request, std::string> FakeKubeApiServer::answerTo(const std::string& head,
                                                                               const std::string& tunnel) const {
  Request r;
  r.tunnelTarget = tunnel;
  std::string line = head.substr(0, head.find("\r\n"));
  r.method = line.substr(0, line.find(' '));
  std::size_t p1 = line.find(' ') + 1;
  r.path = line.substr(p1, line.find(' ', p1) - p1);
  r.authorization = header(head, "Authorization");
  std::string path = r.path.substr(0, r.path.find('?'));
  if (!r.authorization.starts_with("Bearer ") || !acceptToken_(r.authorization.substr(7))) {
    r.status = 401;
    return {r, response(401, "Unauthorized", statusJson(401, "Unauthorized"))};
  }
  // Any prefix: the cluster's server URL carries the resource's path.
  if (r.method == "GET" && path.ends_with("/version")) {
    r.status = 200;
    return {r, response(200, "OK", kVersionBody)};
  }
  r.status = 404;
  return {r, response(404, "Not Found", statusJson(404, "NotFound"))};
}

void FakeKubeApiServer::serve(int fd) {
  std::string tunnel;
  char first = 0;
  // MSG_PEEK leaves the byte in the socket for whichever reader comes next.
  bool ok = ::recv(fd, &first, 1, MSG_PEEK) == 1;
  if (ok && first != 0x16) {
    std::string head;
    ok = readPlainHead(fd, head);
    if (ok && head.starts_with("CONNECT ")) {
      // "CONNECT k8s1.127.0.0.1:443 HTTP/1.1" gives "k8s1.127.0.0.1:443".
      tunnel = head.substr(8, head.find(' ', 8) - 8);
      ok = sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
    } else {
      ok = false;
    }
  }
  SSL* ssl = ok ? SSL_new(ctx_) : nullptr;
  if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
    // Holds bytes read past the current request, which the next round starts with.
    std::string buf;
    auto readMore = [&] {
      char chunk[4096];
      int n = SSL_read(ssl, chunk, sizeof chunk);
      if (n > 0) buf.append(chunk, static_cast<std::size_t>(n));
      return n > 0;
    };
    // One request after another on a kept-alive connection, until the client goes.
    for (bool open = true; open;) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos && (open = readMore())) {
      }
      if (!open) break;
      // end + 2 keeps the last header's line break, and end + 4 below also drops the blank line.
      std::string head = buf.substr(0, end + 2);
      buf.erase(0, end + 4);
      std::size_t bodyLen = 0;
      auto cl = header(head, "Content-Length");
      // bodyLen stays 0 when the header is absent or not a number.
      std::from_chars(cl.data(), cl.data() + cl.size(), bodyLen);
      while (buf.size() < bodyLen && (open = readMore())) {
      }
      if (!open) break;
      buf.erase(0, bodyLen);
      auto [r, answer] = answerTo(head, tunnel);
      record(r);
      open = SSL_write(ssl, answer.data(), static_cast<int>(answer.size())) > 0;
    }
    SSL_shutdown(ssl);
  }
  if (ssl) SSL_free(ssl);
  std::lock_guard lock(mu_);
  // Removed and closed under one lock, so the destructor cannot shut down a descriptor number that
  // has been reused meanwhile.
  std::erase(sessionFds_, fd);
  ::close(fd);
}

}  // namespace ombrix::e2e
