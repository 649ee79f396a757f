/*
 * Accepts socket connections, answers one HTTP request on each, and turns a CONNECT to the RPC
 * path into a stream of framed calls. Serve accepts and admits; a session thread reads the
 * requests and starts a thread for each call it takes on, which writes its own answer. mu_ guards
 * the session list and the serving and stopping flags. Stop shuts the connections down, waits for
 * Serve to leave its loop and then joins the sessions, which first join their calls.
 */
#include "ipc/rpc_server.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "core/log.h"
#include "core/settings.h"
#include "ipc/framing.h"
#include "ipc/handshake.h"

namespace ombrix::ipc {

using nlohmann::json;

namespace {

// The flag is shared with the thread because that thread is already running when its CallTask
// enters the vector, and the CallTask moves when the vector grows.
struct CallTask {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

// With all false, only threads that have set done are joined, so the caller hardly waits. With all
// true, it waits for running handlers too.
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

std::thread startStdThread(std::function<void()> fn) { return std::thread(std::move(fn)); }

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

// A flood of refusals must not push the log history out: the first of each kind is logged at
// once, then at most one line per interval, counting those refused since.
struct RpcServer::Refusals {
  static constexpr std::chrono::seconds kInterval{10};
  struct Kind {
    std::chrono::steady_clock::time_point last;
    uint64_t refused = 0;
    bool logged = false;
  };
  std::mutex mu;
  std::map<std::string, Kind, std::less<>> kinds;

  // Counts the refusal and logs if the interval has passed. Refusals at 0, 1, 2 and 11 s write two
  // lines: the first with refused 1, the second, at 11 s, with refused 3.
  void warn(std::string_view message, log::Fields fields, const Error* error = nullptr) {
    std::lock_guard lock(mu);
    auto it = kinds.find(message);
    if (it == kinds.end()) it = kinds.emplace(std::string(message), Kind{}).first;
    Kind& k = it->second;
    ++k.refused;
    auto now = std::chrono::steady_clock::now();
    if (k.logged && now - k.last < kInterval) return;
    fields["refused"] = k.refused;
    log::write(log::Level::Warn, message, error, fields);
    k = {now, 0, true};
  }
};

struct RpcServer::Session {
  Session(Conn c, pid_t peer) : conn(std::move(c)), peer(peer) {}
  Conn conn;
  // Const, so admit can compare it from the accepting thread while the session thread reads it,
  // without a lock.
  const pid_t peer;
  std::mutex fdMu;     // the descriptor is shut down from Stop while this session may close it
  std::mutex writeMu;  // responses go out whole
  std::thread thread;
  std::atomic<bool> done{false};
  std::vector<CallTask> calls;  // touched by the session thread only
  // Calls not yet answered; a slot is free again as soon as the answer is ready, so a client
  // that waits for each answer never meets the bound.
  std::atomic<std::size_t> outstanding{0};

  void shutdown() {
    std::lock_guard lock(fdMu);
    conn.Shutdown();
  }
  void close() {
    std::lock_guard lock(fdMu);
    conn.Close();
  }
  // A failed write is only logged; the session ends when its read loop fails.
  void write(std::string_view data) {
    std::lock_guard lock(writeMu);
    if (auto st = conn.WriteAll(data); !st) log::debug("Writing to IPC client failed", {{"error", st.error().text()}});
  }
};

RpcServer::RpcServer(std::shared_ptr<const Registry> registry, RpcServerLimits limits, ThreadStarter startThread)
    : registry_(std::move(registry)),
      limits_(limits),
      startThread_(startThread ? std::move(startThread) : ThreadStarter(startStdThread)),
      refusals_(std::make_unique<Refusals>()) {
  // Resolved once, so sessions use the same limit for the server's whole life.
  if (!limits_.maxFrame) limits_.maxFrame = settings().ipcMaxFrame;
}

RpcServer::~RpcServer() { Stop(); }

Status RpcServer::Start(const std::string& path) {
  std::lock_guard lock(mu_);
  // stopping_ is never cleared, so a stopped server cannot be started again.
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
    // Called without mu_, which Stop needs in order to close the listener and end this wait.
    auto conn = listener_->Accept();
    if (!conn) {
      listener_->Close();
      std::lock_guard lock(mu_);
      serving_ = false;
      cv_.notify_all();
      if (stopping_) return {};
      return fail(conn.error());
    }
    // Done before admit, so that finished sessions no longer count against the limits.
    reapFinished();
    (void)admit(std::move(*conn));  // a refused connection closes here
  }
}

// Holds mu_ from the stopping_ check to the insertion. Stop therefore either finds the new session
// in the list or has set the flag before admit looks, and no session thread escapes its join.
Status RpcServer::admit(Conn conn) {
  std::lock_guard lock(mu_);
  if (stopping_) return fail("stopping");  // Accept fails next
  const pid_t peer = conn.peerPid();
  if (sessions_.size() >= limits_.maxConnections) {
    refusals_->warn("Refused IPC connection: too many connections", {{"limit", limits_.maxConnections}, {"pid", peer}});
    return fail("too many connections");
  }
  auto fromPeer = std::ranges::count_if(sessions_, [peer](const auto& s) { return s->peer == peer; });
  // The new connection is not in the count yet: with a limit of 32, the 33rd is refused.
  if (static_cast<std::size_t>(fromPeer) >= limits_.maxConnectionsPerProcess) {
    refusals_->warn("Refused IPC connection: too many connections from one process",
                    {{"limit", limits_.maxConnectionsPerProcess}, {"pid", peer}});
    return fail("too many connections from one process");
  }
  auto s = std::make_shared<Session>(std::move(conn), peer);
  // A plain pointer is enough for the thread: whoever takes the session out of sessions_ keeps it
  // until the thread is joined.
  Session* raw = s.get();
  try {
    s->thread = startThread_([this, raw] {
      serveSession(*raw);
      raw->done = true;
    });
  } catch (const std::system_error& e) {
    Error err(e.what());
    refusals_->warn("Refused IPC connection: no thread available", {{"pid", peer}}, &err);
    return fail(err);
  }
  sessions_.push_back(std::move(s));
  return {};
}

void RpcServer::Stop() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::unique_lock lock(mu_);
    stopping_ = true;
    if (listener_) listener_->Close();
    for (auto& s : sessions_) s->shutdown();
    // Serve may still be in reapFinished, joining sessions it has already taken out of the list.
    // Waiting for it means those threads have ended too when Stop returns.
    cv_.wait(lock, [this] { return !serving_; });
    // Taken out under the lock and joined outside it, as a join can last as long as a handler
    // runs. A later Stop finds the list empty.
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
  // The deadline keeps a peer that connects and sends nothing from holding its thread and its
  // place.
  auto req = readHandshakeRequest(s.conn, std::chrono::steady_clock::now() + limits_.handshakeTimeout);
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
  // serveRpc has joined the call threads by now, so no answer is written after the close.
  s.close();
}

// Reads pairs of frames, header then body. A header that cannot be decoded ends the connection,
// because there is no sequence number to answer. A bad body is answered with an error and the loop
// goes on, since both frames were read whole and the next header follows.
void RpcServer::serveRpc(Session& s) {
  auto closing = [&s](const Error& e) {
    if (e.contains(kFrameOverLimit))
      log::warn("Closing IPC connection: frame over the size limit", e, {{"pid", s.peer}});
    else if (e.text() != "EOF")
      log::debug("IPC connection closed", {{"error", e.text()}});
  };
  for (;;) {
    auto head = readFrame(s.conn, limits_.maxFrame);
    if (!head) {
      closing(head.error());
      break;
    }
    auto body = readFrame(s.conn, limits_.maxFrame);
    if (!body) {
      // An EOF between requests is a normal end; after a header it means a request was cut short.
      closing(body.error().text() == "EOF" ? Error("unexpected EOF") : body.error());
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
    // Dispatch supplies the error text for an unknown method; such a call costs no thread and no
    // slot.
    if (!registry_->Has(h->Method)) {
      respond(s, h->Method, h->Seq, registry_->Dispatch(h->Method, *arg));
      continue;
    }
    startCall(s, *h, std::move(*arg));
  }
  // A peer that only half-closed still gets the answers of its running calls.
  joinFinished(s.calls, true);
}

void RpcServer::startCall(Session& s, const RequestHeader& h, json arg) {
  // Joined here as new calls arrive, so finished threads do not pile up on a long connection.
  joinFinished(s.calls, false);
  if (s.outstanding >= limits_.maxCallsPerConnection) {
    refusals_->warn("Refused IPC call: too many outstanding calls on its connection",
                    {{"limit", limits_.maxCallsPerConnection}, {"method", h.Method}, {"pid", s.peer}});
    respond(s, h.Method, h.Seq, fail("rpc: too many outstanding calls on this connection"));
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Counted before the thread starts: if the thread decremented first, the unsigned counter would
  // wrap from 0 to its maximum and refuse other calls.
  ++s.outstanding;
  try {
    // Capturing s by reference holds because serveRpc joins these threads before the session can
    // end.
    s.calls.push_back({startThread_([this, &s, done, method = h.Method, seq = h.Seq, a = std::move(arg)] {
                         auto answer = registry_->Dispatch(method, a);
                         --s.outstanding;
                         respond(s, method, seq, answer);
                         *done = true;
                       }),
                       done});
  } catch (const std::system_error& e) {
    --s.outstanding;
    Error err(e.what());
    refusals_->warn("Refused IPC call: no thread available", {{"method", h.Method}, {"pid", s.peer}}, &err);
    respond(s, h.Method, h.Seq, fail("rpc: " + h.Method + " refused: the agent has no thread to run it"));
  }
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
  // A reply that does not encode, for instance because it exceeds maxFrame, is replaced by the
  // encoding error with a null body, so the caller gets an answer instead of waiting.
  auto msg = encodeResponse(h, body, limits_.maxFrame);
  if (!msg) {
    h.Error = msg.error().text();
    msg = encodeResponse(h, nullptr, limits_.maxFrame);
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
