/*
 * Runs the control plane over HTTP, with an optional HTTPS sign-in page, and lets a test script
 * answers, inspect requests and move the clock. Each API request is recorded, then answered by a
 * queued script or, failing that, decoded, authenticated and passed to the ControlPlane.
 * Connection threads and the test's calls share the scripts and records under one mutex, while a
 * condition variable reports finished requests and shutdown. The Server methods are otherwise thin
 * calls into the control plane and its clock.
 */
#include "devplane/server.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include <google/protobuf/util/json_util.h>

#include "core/log.h"
#include "devplane/connect_error.h"
#include "devplane/control_plane.h"
#include "devplane/listen_address.h"
#include "devplane/self_signed.h"
#include "devplane/sign_in_page.h"

namespace ombrix::devplane {

namespace {

// Keeps the leading slash and the trailing dot, so what follows it in a path is "Service/Method".
constexpr std::string_view kPathPrefix = "/desktop.api.v1.";

// "Service/Method", "desktop.api.v1.Service/Method" or the full path → the full path.
std::string normalizeMethod(std::string_view m) {
  // Scripts and records are keyed by full path, so each spelling has to end up the same:
  // "AuthService/StartAuth" becomes "/desktop.api.v1.AuthService/StartAuth". A text that starts
  // with a slash is taken as it is, which also allows paths outside the API.
  if (m.starts_with('/')) return std::string(m);
  if (m.starts_with(kPathPrefix.substr(1))) return "/" + std::string(m);
  return std::string(kPathPrefix) + std::string(m);
}

HttpResponse errorResponse(const ConnectError& e, HeaderList extra = {}) {
  HttpResponse r{e.httpStatus(), {{"Content-Type", "application/json"}}, e.json()};
  for (auto& h : extra) r.headers.push_back(std::move(h));
  return r;
}

// Drops parameters, outer spaces and case, so "Application/JSON; charset=utf-8" compares equal to
// "application/json".
std::string mediaType(const std::string& contentType) {
  std::string t = contentType.substr(0, contentType.find(';'));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(t.begin());
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

}  // namespace

ScriptedAnswer ScriptedAnswer::message(const google::protobuf::MessageLite& response) {
  ScriptedAnswer a;
  a.status = 200;
  a.body = response.SerializeAsString();
  return a;
}

// Builds status and body through ConnectError, as errorResponse does, so a scripted error has the
// same form as a real one.
ScriptedAnswer ScriptedAnswer::error(const std::string& code, const std::string& message) {
  ConnectError e{code, message};
  ScriptedAnswer a;
  a.status = e.httpStatus();
  a.body = e.json();
  a.contentType = "application/json";
  return a;
}

ScriptedAnswer ScriptedAnswer::httpStatus(int status, std::string body, std::string contentType) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.contentType = std::move(contentType);
  return a;
}

// Sets nothing but the delay. For a script without a status, answer() waits and then goes on to
// the real handler.
ScriptedAnswer ScriptedAnswer::delayOnly(std::chrono::milliseconds delay) {
  ScriptedAnswer a;
  a.delay = delay;
  return a;
}

// The control plane holds a reference to clock, so clock is declared first and destroyed after it.
// The HTTP handlers keep a raw pointer to this object, which therefore has to stay at one address
// until their servers have stopped.
struct Server::Impl {
  DevClock clock;
  std::unique_ptr<ControlPlane> plane;
  std::unique_ptr<HttpServer> api;
  std::unique_ptr<HttpServer> web;
  std::string webHost;
  TlsIdentity identity;
  std::string certPath;

  mutable std::mutex mu;  // scripts, records, stopping
  mutable std::condition_variable cv;
  bool stopping = false;
  std::map<std::string, std::deque<ScriptedAnswer>> scripts;
  std::vector<RecordedRequest> records;
  std::vector<std::uint64_t> recordIds;  // parallel to records; survives clearRequests
  // Not reset by clearRequests, so ids aren't reused: a request still running when the records are
  // cleared can't write into a newer record.
  std::uint64_t nextRecordId = 0;

  // Call with mu held, and use the pointer only while holding it, since another request's
  // push_back may move the records. Returns null once the record has been cleared. The search runs
  // from the back, where recent requests are.
  RecordedRequest* recordLocked(std::uint64_t id) {
    for (std::size_t i = recordIds.size(); i-- > 0;)
      if (recordIds[i] == id) return &records[i];
    return nullptr;
  }

  HttpResponse handleApi(const HttpRequest& req);
  HttpResponse answer(const HttpRequest& req, const RecordedRequest& rec, std::uint64_t id);
  std::optional<ScriptedAnswer> takeScript(const std::string& path);
  void setDecoded(std::uint64_t id, const google::protobuf::Message& msg);
  bool sleep(std::chrono::milliseconds d);
};

// Returns a copy of the front script and counts its uses: with times 2 it serves two requests and
// is then removed, letting the next one through. A script whose times is 0 is not counted down and
// stays at the front until it is cleared.
std::optional<ScriptedAnswer> Server::Impl::takeScript(const std::string& path) {
  std::lock_guard lock(mu);
  auto it = scripts.find(path);
  if (it == scripts.end() || it->second.empty()) return std::nullopt;
  ScriptedAnswer a = it->second.front();
  if (it->second.front().times > 0 && --it->second.front().times == 0) it->second.pop_front();
  return a;
}

// Returns true when the whole delay has passed and false as soon as the server is stopping. The
// condition is needed because cv is also notified after each finished request, which must not cut
// a delay short.
bool Server::Impl::sleep(std::chrono::milliseconds d) {
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, d, [&] { return stopping; });
}

// Renders the message before taking the lock, so other requests don't wait for it. The JSON keeps
// the field names of the .proto file instead of lowerCamelCase, and is empty if the conversion
// fails.
void Server::Impl::setDecoded(std::uint64_t id, const google::protobuf::Message& msg) {
  google::protobuf::util::JsonPrintOptions opts;
  opts.preserve_proto_field_names = true;
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(msg, &json, opts).ok()) json.clear();
  std::string text = msg.ShortDebugString();
  std::lock_guard lock(mu);
  if (auto* r = recordLocked(id)) {
    r->decodedJson = std::move(json);
    r->decodedText = std::move(text);
  }
}

// Records the request before answering it, so a test can see one that is still held up by a
// scripted delay. The lock is released while answer() runs; otherwise one slow request would block
// the others and the test's own calls.
HttpResponse Server::Impl::handleApi(const HttpRequest& req) {
  RecordedRequest rec;
  rec.httpMethod = req.method;
  rec.path = req.path();
  rec.headers = req.headers;
  rec.body = req.body;
  if (rec.path.starts_with(kPathPrefix)) {
    auto rest = rec.path.substr(kPathPrefix.size());
    auto slash = rest.find('/');
    // Accepts exactly one slash with text on both sides. "AuthService/StartAuth" is split into its
    // two names, while "AuthService/", "/StartAuth" and "A/b/c" leave both empty and end as an
    // unknown procedure.
    if (slash != std::string::npos && slash > 0 && slash + 1 < rest.size() &&
        rest.find('/', slash + 1) == std::string::npos) {
      rec.service = rest.substr(0, slash);
      rec.method = rest.substr(slash + 1);
    }
  }
  std::uint64_t id;
  {
    std::lock_guard lock(mu);
    id = nextRecordId++;
    records.push_back(rec);
    recordIds.push_back(id);
  }
  HttpResponse out = answer(req, rec, id);
  log::debug("Control-plane request", {{"path", rec.path}, {"status", out.status}});
  {
    std::lock_guard lock(mu);
    // The status is stored before the notification, because waitForRequests counts only records
    // with a nonzero status.
    if (auto* r = recordLocked(id)) r->status = out.status;
  }
  cv.notify_all();
  return out;
}

// Checks run from the outside in: script, procedure, HTTP method, content type, protocol headers,
// body, caller. The first that fails decides the answer.
HttpResponse Server::Impl::answer(const HttpRequest& req, const RecordedRequest& rec, std::uint64_t id) {
  std::string path = req.path();
  // Scripts come before all checks, so they can answer unknown paths, other HTTP methods and
  // callers without credentials. A scripted status ends the request here, and its body is then not
  // decoded into the record.
  if (auto script = takeScript(path)) {
    if (script->delay.count() > 0 && !sleep(script->delay))
      return errorResponse({"unavailable", "server stopping"});
    if (script->status) {
      HttpResponse r{*script->status, script->headers, script->body};
      if (!script->contentType.empty()) r.headers.emplace_back("Content-Type", script->contentType);
      return r;
    }
  }

  const MethodEntry* entry = rec.service.empty() ? nullptr : plane->method(rec.service, rec.method);
  // Unknown procedures answer 404, which Connect clients read as "unimplemented".
  if (!entry) {
    ConnectError e{"unimplemented", "unknown procedure " + path};
    // errorResponse derives the status from the error code, so it is replaced afterwards to get
    // 404; 405 and 415 below are set the same way.
    HttpResponse r = errorResponse(e);
    r.status = 404;
    return r;
  }
  if (req.method != "POST") {
    ConnectError e{"unimplemented", "method " + req.method + " not allowed; use POST"};
    HttpResponse r = errorResponse(e, {{"Allow", "POST"}});
    r.status = 405;
    return r;
  }
  std::string type = mediaType(req.header("Content-Type"));
  // Also chooses the encoding of a successful response, which follows that of the request. Errors
  // are JSON in both cases.
  bool json = type == "application/json";
  if (type != "application/proto" && !json) {
    ConnectError e{"unknown", "unsupported content type \"" + req.header("Content-Type") +
                                  "\"; use application/proto or application/json"};
    HttpResponse r = errorResponse(e, {{"Accept-Post", "application/proto, application/json"}});
    r.status = 415;
    return r;
  }
  // A missing version header is accepted; one that is present must be "1".
  if (auto v = req.header("Connect-Protocol-Version"); !v.empty() && v != "1")
    return errorResponse({"invalid_argument", "unsupported Connect-Protocol-Version \"" + v + "\""});
  if (auto enc = req.header("Content-Encoding"); !enc.empty() && enc != "identity")
    return errorResponse({"unimplemented", "unsupported request compression \"" + enc + "\""});

  auto request = entry->newRequest();
  if (json) {
    // With the default options a field name unknown to the message is an error, so a misspelt
    // field gives invalid_argument.
    google::protobuf::util::JsonParseOptions opts;
    auto st = google::protobuf::util::JsonStringToMessage(req.body, request.get(), opts);
    if (!st.ok()) return errorResponse({"invalid_argument", "failed to decode JSON request: " + std::string(st.message())});
  } else if (!request->ParseFromString(req.body)) {
    return errorResponse({"invalid_argument", "failed to decode protobuf request"});
  }
  // Done before authentication, so the record shows what was sent even when the caller is refused.
  setDecoded(id, *request);

  // Lives until the end of the function because the handler gets a pointer to it. For methods that
  // need no authentication the pointer is null, even if the request carries a token.
  std::optional<User> caller;
  if (entry->requiresAuth) {
    auto who = plane->authenticate(req.headers);
    if (auto* err = std::get_if<ConnectError>(&who)) return errorResponse(*err);
    caller = std::get<User>(who);
  }
  Answer result = plane->call(*entry, *request, caller ? &*caller : nullptr);
  if (auto* err = std::get_if<ConnectError>(&result)) return errorResponse(*err);
  const auto& response = *std::get<std::unique_ptr<google::protobuf::Message>>(result);
  HttpResponse out;
  if (json) {
    std::string body;
    if (!google::protobuf::util::MessageToJsonString(response, &body).ok())
      return errorResponse({"internal", "failed to encode response"});
    out.body = std::move(body);
    out.headers.emplace_back("Content-Type", "application/json");
  } else {
    out.body = response.SerializeAsString();
    out.headers.emplace_back("Content-Type", "application/proto");
  }
  return out;
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Server::~Server() { Stop(); }

// Parses both addresses before creating anything, then prepares the control plane before a
// listener opens, since requests may arrive as soon as one is bound. An early return destroys what
// has been built so far.
Result<std::unique_ptr<Server>> Server::Start(ServerOptions options, State state) {
  auto apiAddr = parseListenAddress(options.listen);
  if (!apiAddr) return fail(apiAddr.error());
  std::optional<ListenAddress> webAddr;
  if (!options.webListen.empty()) {
    auto w = parseListenAddress(options.webListen);
    if (!w) return fail(w.error());
    webAddr = *w;
  }

  auto impl = std::make_unique<Impl>();
  impl->plane = std::make_unique<ControlPlane>(std::move(state), impl->clock);
  impl->plane->setAutoApprove(options.autoApprove);
  if (auto st = impl->plane->prepare(); !st) return fail(st.error());

  // Moving the unique_ptr into the Server later doesn't move the object, so the pointer captured
  // by the handlers stays good.
  Impl* raw = impl.get();
  if (webAddr) {
    // With a folder, the certificate is kept and reused between runs. Without one, it exists in
    // memory for this run only and certPath stays empty.
    if (!options.certDir.empty()) {
      auto stored = loadOrCreateIdentity(options.certDir);
      if (!stored) return fail(stored.error());
      impl->identity = stored->identity;
      impl->certPath = stored->certPath;
    } else {
      auto id = makeSelfSignedIdentity();
      if (!id) return fail(id.error());
      impl->identity = *id;
    }
    auto web = HttpServer::Start(
        *webAddr, [raw](const HttpRequest& r) { return serveSignInPage(*raw->plane, r); }, impl->identity);
    if (!web) return fail(web.error());
    impl->web = std::move(*web);
    // The certificate names localhost; use that name where it reaches the listener.
    impl->webHost = webAddr->host.starts_with("127.0.0.1") ? "localhost"
                    : webAddr->host.find(':') != std::string::npos ? "[" + webAddr->host + "]"
                                                                  : webAddr->host;
  }
  auto api = HttpServer::Start(*apiAddr, [raw](const HttpRequest& r) { return raw->handleApi(r); });
  if (!api) return fail(api.error());
  impl->api = std::move(*api);
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

// Sets stopping and wakes the sleepers before stopping the listeners, which join their connection
// threads; in the other order a join would last as long as the longest scripted delay. The flag
// changes under mu so that a thread about to sleep can't miss it. The destructor calls this too.
void Server::Stop() {
  if (!impl_) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->api) impl_->api->Stop();
  if (impl_->web) impl_->web->Stop();
}

std::string Server::baseUrl() const {
  const auto& h = impl_->api->host();
  std::string host = h.find(':') != std::string::npos ? "[" + h + "]" : h;
  return "http://" + host + ":" + std::to_string(impl_->api->port());
}
std::uint16_t Server::port() const { return impl_->api->port(); }
// Empty when the server was started without a sign-in page; webPort() is then 0 and certPem()
// empty.
std::string Server::webUrl() const {
  if (!impl_->web) return {};
  return "https://" + impl_->webHost + ":" + std::to_string(impl_->web->port());
}
std::uint16_t Server::webPort() const { return impl_->web ? impl_->web->port() : 0; }
std::string Server::certPem() const { return impl_->identity.certPem; }
std::string Server::certPath() const { return impl_->certPath; }

State Server::state() const { return impl_->plane->state(); }
void Server::setState(State state) { impl_->plane->setState(std::move(state)); }
// Reads the time from the server's own clock, so a frozen or advanced clock applies to parsing
// too. On a parse error the current state stays as it was.
Status Server::loadStateYaml(std::string_view yaml) {
  auto st = parseState(yaml, ".", impl_->clock.now());
  if (!st) return fail(st.error());
  impl_->plane->setState(std::move(*st));
  return {};
}
void Server::update(const std::function<void(State&)>& change) { impl_->plane->update(change); }
std::string Server::issueToken(const std::string& userId, TimePoint expiresAt) {
  return impl_->plane->issueToken(userId, expiresAt);
}

// Adds to the end of the method's queue, so scripts are used in the order they were given. One
// that isn't counted down holds back those behind it.
void Server::script(std::string_view method, ScriptedAnswer answer) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts[normalizeMethod(method)].push_back(std::move(answer));
}
void Server::clearScript(std::string_view method) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.erase(normalizeMethod(method));
}
void Server::clearScripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
}

// Returns a copy taken under the lock; requests that finish later don't change it.
std::vector<RecordedRequest> Server::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->records;
}
std::vector<RecordedRequest> Server::requestsTo(std::string_view method) const {
  std::string path = normalizeMethod(method);
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->records)
    if (r.path == path) out.push_back(r);
  return out;
}
// A request in progress finds its record gone, so its status is dropped and waitForRequests won't
// count it.
void Server::clearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->records.clear();
  impl_->recordIds.clear();
}
// Counts finished requests since the last clearRequests, including those from before this call.
// With one request answered and another still delayed, a count of 2 keeps waiting; a count of 0
// returns true at once. False means the timeout passed first.
bool Server::waitForRequests(std::string_view method, std::size_t count, std::chrono::milliseconds timeout) const {
  std::string path = normalizeMethod(method);
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (const auto& r : impl_->records)
      if (r.path == path && r.status != 0) ++n;
    return n >= count;
  });
}

Status Server::approve(std::string_view key, const std::string& userId) { return impl_->plane->approve(key, userId); }
Status Server::deny(std::string_view key) { return impl_->plane->deny(key); }
std::optional<SignInSession> Server::session(std::string_view key) const { return impl_->plane->session(key); }
void Server::setAutoApprove(bool on) { impl_->plane->setAutoApprove(on); }

TimePoint Server::now() const { return impl_->clock.now(); }
// The control plane refers to this same clock, so a change applies from its next reading. Scripted
// delays and waitForRequests still run in real time.
void Server::setTime(TimePoint t) { impl_->clock.set(t); }
void Server::advanceTime(std::chrono::seconds d) { impl_->clock.advance(d); }
void Server::useRealTime() { impl_->clock.useRealTime(); }

}  // namespace ombrix::devplane
