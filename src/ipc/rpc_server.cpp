#include "ipc/rpc_server.h"

#include <atomic>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/settings.h"
#include "ipc/framing.h"
#include "ipc/handshake.h"

namespace ombrix::ipc {

using nlohmann::json;

namespace {

struct CallTask {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

void joinFinished(std::vector<CallTask>& calls, bool all) {
  for (auto it = calls.begin(); it != calls.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = calls.erase(it);
    } else {
      ++it;
    }
  }
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

struct RpcServer::Session {
  explicit Session(Conn c) : conn(std::move(c)) {}
  Conn conn;
  std::mutex fdMu;     // the descriptor is shut down from Stop while this session may close it
  std::mutex writeMu;  // responses go out whole
  std::thread thread;
  std::atomic<bool> done{false};
  std::vector<CallTask> calls;  // touched by the session thread only

  void shutdown() {
    std::lock_guard lock(fdMu);
    conn.Shutdown();
  }
  void close() {
    std::lock_guard lock(fdMu);
    conn.Close();
  }
  void write(std::string_view data) {
    std::lock_guard lock(writeMu);
    if (auto st = conn.WriteAll(data); !st) log::debug("Writing to IPC client failed", {{"error", st.error().text()}});
  }
};

RpcServer::RpcServer(std::shared_ptr<const Registry> registry, std::size_t maxFrame)
    : registry_(std::move(registry)), maxFrame_(maxFrame ? maxFrame : settings().ipcMaxFrame) {}

RpcServer::~RpcServer() { Stop(); }

Status RpcServer::Start(const std::string& path) {
  std::lock_guard lock(mu_);
  if (listener_ || stopping_) return fail("rpc server already started");
  auto l = Listen(path);
  if (!l) return fail(l.error());
  listener_ = std::move(*l);
  return {};
}

Status RpcServer::Serve() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return {};  // stopped before it got going
    if (!listener_ || serving_) return fail("rpc server is not ready to serve");
    serving_ = true;
  }
  for (;;) {
    auto conn = listener_->Accept();
    if (!conn) {
      listener_->Close();
      std::lock_guard lock(mu_);
      serving_ = false;
      cv_.notify_all();
      if (stopping_) return {};
      return fail(conn.error());
    }
    reapFinished();
    std::lock_guard lock(mu_);
    if (stopping_) continue;  // conn closes here; Accept fails next
    auto s = std::make_shared<Session>(std::move(*conn));
    Session* raw = s.get();
    sessions_.push_back(std::move(s));
    raw->thread = std::thread([this, raw] {
      serveSession(*raw);
      raw->done = true;
    });
  }
}

void RpcServer::Stop() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    if (listener_) listener_->Close();
    for (auto& s : sessions_) s->shutdown();
    cv_.wait(lock, [this] { return !serving_; });
    sessions.swap(sessions_);
  }
  for (auto& s : sessions)
    if (s->thread.joinable()) s->thread.join();
}

void RpcServer::reapFinished() {
  std::vector<std::shared_ptr<Session>> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->done) {
        finished.push_back(std::move(*it));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& s : finished) s->thread.join();
}

void RpcServer::serveSession(Session& s) {
  auto req = readHandshakeRequest(s.conn);
  if (!req) {
    if (req.error().text() != "EOF") log::debug("IPC handshake failed", {{"error", req.error().text()}});
  } else if (req->Path == kRpcPath) {
    if (req->Method != "CONNECT") {
      s.write(httpResponse(405, "Method Not Allowed", "text/plain; charset=utf-8", "405 must CONNECT\n"));
    } else {
      s.write(std::string("HTTP/1.0 ") + acceptStatus() + "\n\n");
      serveRpc(s);
    }
  } else if (req->Path == kDebugPath) {
    if (req->Method != "GET")
      s.write(httpResponse(405, "Method Not Allowed", "text/plain; charset=utf-8", "405 method not allowed\n"));
    else
      s.write(httpResponse(200, "OK", "text/html; charset=utf-8", debugPage()));
  } else {
    s.write(httpResponse(404, "Not Found", "text/plain; charset=utf-8", "404 page not found\n"));
  }
  // EOF for the peer now, not when the server next reaps this session.
  s.shutdown();
  s.close();
}

void RpcServer::serveRpc(Session& s) {
  for (;;) {
    auto head = readFrame(s.conn, maxFrame_);
    if (!head) {
      if (head.error().text() != "EOF") log::debug("IPC connection closed", {{"error", head.error().text()}});
      break;
    }
    auto body = readFrame(s.conn, maxFrame_);
    if (!body) {
      log::debug("IPC connection closed", {{"error", body.error().text()}});
      break;
    }
    auto h = decodeRequestHeader(*head);
    if (!h) {
      log::debug("IPC connection closed", {{"error", h.error().text()}});
      break;
    }
    auto arg = parseJson(*body);
    if (!arg) {
      respond(s, h->Method, h->Seq, fail(arg.error().wrap("reading body")));
      continue;
    }
    if (!registry_->Has(h->Method)) {
      respond(s, h->Method, h->Seq, registry_->Dispatch(h->Method, *arg));
      continue;
    }
    joinFinished(s.calls, false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    s.calls.push_back({std::thread([this, &s, done, method = h->Method, seq = h->Seq, a = std::move(*arg)] {
                         respond(s, method, seq, registry_->Dispatch(method, a));
                         *done = true;
                       }),
                       done});
  }
  // A peer that only half-closed still gets the answers of its running calls.
  joinFinished(s.calls, true);
}

void RpcServer::respond(Session& s, const std::string& method, uint64_t seq, const Result<json>& r) {
  ResponseHeader h{method, seq, {}};
  json body = nullptr;
  if (r) {
    body = *r;
  } else {
    // An empty text would read as success on the other end.
    h.Error = r.error().text().empty() ? "rpc: " + method + " failed" : r.error().text();
  }
  auto msg = encodeResponse(h, body, maxFrame_);
  if (!msg) {
    h.Error = msg.error().text();
    msg = encodeResponse(h, nullptr, maxFrame_);
    if (!msg) return;
  }
  s.write(*msg);
}

std::string RpcServer::debugPage() const {
  std::string page =
      "<html><head><title>Services</title></head><body>\n<hr>\nService " + htmlEscape(registry_->service()) +
      "\n<hr>\n<table>\n<tr><th align=left>Method</th><th align=right>Calls</th></tr>\n";
  for (const auto& m : registry_->Methods())
    page += "<tr><td align=left>" + htmlEscape(m.Method) + "</td><td align=right>" + std::to_string(m.Calls) +
            "</td></tr>\n";
  page += "</table>\n</body></html>\n";
  return page;
}

}  // namespace ombrix::ipc
