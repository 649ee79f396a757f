/*
 * Answers framed JSON requests from one descriptor by asking the agent and writing a framed reply
 * to another. Start checks the caller, then Serve loops: fill buffers input, readMessageLength
 * decodes the four-byte prefix, and processMessage decodes the body, calls the agent and passes
 * the reply to send. Requests are handled strictly one after another, because the body is a view
 * into the buffer that the next fill may change. A failed request is logged and gets no reply,
 * while an oversized length ends the loop with an error.
 */
#include "nativemessaging/host.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/log.h"
#include "core/settings.h"

namespace ombrix::nativemessaging {
namespace {

constexpr auto kPresenceGrace = std::chrono::minutes(30);

Result<IncomingMessage> decodeRequest(std::string_view body) {
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return fail("invalid JSON in request");
  if (!j.is_object()) return fail("request is not a JSON object");
  IncomingMessage m;
  auto text = [&](const char* key, std::string& into) -> Status {
    auto it = j.find(key);
    // An absent or null field leaves the string empty. Keys other than the two below are ignored.
    if (it == j.end() || it->is_null()) return {};
    if (!it->is_string()) return fail(std::string("request field \"") + key + "\" is not a string");
    into = it->get<std::string>();
    return {};
  };
  if (auto st = text("query", m.Query); !st) return fail(st.error());
  if (auto st = text("session_id", m.SessionID); !st) return fail(st.error());
  return m;
}

}  // namespace

PresenceCheck::PresenceCheck(Prompt prompt) : prompt_(std::move(prompt)) {}

Status PresenceCheck::platformPrompt(const std::string&) { return fail("touch id auth not support"); }

Status PresenceCheck::Check() {
  std::lock_guard lock(mu_);
  auto now = std::chrono::steady_clock::now();
  // succeeded_ is needed because the default lastSuccess_ is the clock's epoch, which could itself
  // lie within the grace period. The comparison is strict: a success at minute 0 covers a check at
  // minute 29 but not one at minute 30.
  if (succeeded_ && now - lastSuccess_ < kPresenceGrace) return {};
  if (auto st = prompt_("authenticate"); !st) return st;
  succeeded_ = true;
  // now was read before the prompt, so the grace period counts from then. A failure records
  // nothing, and the next check prompts again.
  lastSuccess_ = now;
  return {};
}

std::uint32_t readMessageLength(const unsigned char b[4]) {
  // Little-endian: the bytes 00 20 00 00 give 0x20 << 8 = 8192. Widening before the shift keeps
  // b[3] << 24 out of a signed int's sign bit.
  return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
         static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::string encodeReply(const OutgoingMessage& r) {
  nlohmann::ordered_json j;
  j["query"] = r.Query;
  j["email"] = r.Email;
  j["username"] = r.Username;
  j["token"] = r.Token;
  j["session_id"] = r.SessionID;
  j["url"] = r.Url;
  // Invalid UTF-8 in a field is replaced; the default handler would throw.
  std::string body = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  auto n = static_cast<std::uint32_t>(body.size());
  std::string out{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>((n >> 16) & 0xff),
                  static_cast<char>((n >> 24) & 0xff)};
  return out + body;
}

Host::Host(ipc::Ipc client, int in, int out, PresenceCheck& presence)
    : client_(std::move(client)), in_(in), out_(out), presence_(presence) {
  buf_.reserve(2 * MaxMessageSize);
}

// Makes at least `want` unread bytes available, fewer only at end of input.
Result<std::size_t> Host::fill(std::size_t want) {
  // Clearing only a fully consumed buffer keeps the part of the next request that an earlier read
  // brought in.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  while (buf_.size() - pos_ < want && !eof_) {
    char chunk[MaxMessageSize];
    ssize_t n = ::read(in_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("read standard input: ") + std::strerror(errno));
    }
    if (n == 0) eof_ = true;
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
  return buf_.size() - pos_;
}

Status Host::Serve() {
  for (;;) {
    auto have = fill(4);
    if (!have || *have < 4) return {};
    unsigned char prefix[4];
    std::memcpy(prefix, buf_.data() + pos_, 4);
    pos_ += 4;
    std::uint32_t length = readMessageLength(prefix);
    // Checked before the body is read: 8192 passes and 8193 ends the host, so the loop never looks
    // for a prefix inside an unread body.
    if (length > MaxMessageSize)
      return fail("message too large: " + std::to_string(length) + "/" + std::to_string(MaxMessageSize));
    auto body = fill(length);
    if (!body) return fail(body.error());
    // fill may report more than length when the next request is already buffered, and less when
    // the input ended.
    std::size_t got = std::min<std::size_t>(*body, length);
    std::string_view request(buf_.data() + pos_, got);
    pos_ += got;
    Status st = got < length ? fail("unexpected EOF") : processMessage(request);
    if (!st) log::error("Failed to process native message", st.error());
  }
}

Status Host::send(const OutgoingMessage& reply) {
  std::string framed = encodeReply(reply);
  std::string_view rest = framed;
  while (!rest.empty()) {
    ssize_t n = ::write(out_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(std::string("write standard output: ") + std::strerror(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status Host::processMessage(std::string_view body) {
  auto req = decodeRequest(body);
  if (!req) return fail(req.error());
  OutgoingMessage reply;
  reply.Query = req->Query;
  if (req->Query == "popup") {
    auto signedIn = client_.CheckIfUserIsLoggedIn();
    if (!signedIn) return fail(signedIn.error());
    if (*signedIn) {
      auto email = client_.GetEmail();
      if (!email) return fail(email.error());
      reply.Email = email->Email;
    } else {
      // The session ID returned here is what a later "auth" query hands to ContinueAuth.
      auto started = client_.StartAuth();
      if (!started) return fail(started.error());
      reply.Token = started->Token;
      reply.SessionID = started->SessionID;
    }
  } else if (req->Query == "auth") {
    if (auto st = client_.ContinueAuth(req->SessionID); !st) return st;
    auto email = client_.GetEmail();
    if (!email) return fail(email.error());
    reply.Email = email->Email;
  } else if (req->Query == "token") {
    auto signedIn = client_.CheckIfUserIsLoggedIn();
    if (!signedIn) return fail(signedIn.error());
    if (*signedIn) {
      // A failed check or credentials call does not fail the request: the reply still goes out,
      // with username and token empty.
      if (auto present = presence_.Check(); !present) {
        log::error("User presence check failed", present.error());
      } else if (auto creds = client_.GetCredentials()) {
        reply.Username = creds->Username;
        reply.Token = creds->Password;
      }
    }
  } else if (req->Query == "snowflake") {
    auto signedIn = client_.CheckIfUserIsLoggedIn();
    if (!signedIn) return fail(signedIn.error());
    if (*signedIn) {
      // A failed listing leaves url empty. The first snowflake resource decides, even when it has
      // no sidecar.
      if (auto page = client_.ListResources({"", "asc", 1000})) {
        for (auto& r : page->Resources) {
          if (r.Technology.Name != "snowflake") continue;
          if (!r.LinkedSidecars.empty()) reply.Url = r.LinkedSidecars.front().Hostname;
          break;
        }
      }
    }
  }
  // An unknown query ends up here too and is answered with its own name and empty fields.
  return send(reply);
}

Status CheckCaller(const std::vector<std::string>& args, const std::vector<std::string>& allowedIds) {
  if (args.empty()) return fail("no caller origin: the host is started by the browser for an extension");
  // The whole origin is compared, trailing slash included, so a bare id is refused. Later
  // arguments are not looked at.
  for (const auto& id : allowedIds)
    if (args.front() == "chrome-extension://" + id + "/") return {};
  return fail("caller origin " + args.front() + " is not an allowed extension");
}

Status Start(bool isSandboxed, const std::vector<std::string>& args) {
  // The manifest's allowed_origins is the browser's check; a host started any other way
  // (another extension's manifest, a local program) must not reach the agent either.
  if (auto st = CheckCaller(args, settings().extensionIds); !st) return st;
  static PresenceCheck presence;
  Host host(ipc::Ipc::New(isSandboxed), STDIN_FILENO, STDOUT_FILENO, presence);
  return host.Serve();
}

}  // namespace ombrix::nativemessaging
