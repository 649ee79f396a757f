// The connection phase: greeting, optional switch to TLS, handshake response, authentication.
#include <openssl/ssl.h>

#include <optional>

#include "sidecars/common/deadline.h"
#include "sidecars/common/host_port.h"
#include "sidecars/common/offload.h"
#include "sidecars/mysql/auth_scramble.h"
#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/server_conn.h"

// GCC 12 takes the frames of the larger coroutines here, allocated by Asio's frame allocator and
// freed by its matching delete, for a mismatch (GCC bug 109224).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace ombrix::sidecars::mysql {
namespace {

// What the greeting offers. handshake() drops CAP_SSL when there is no TLS context and later keeps
// only the bits that the client sets too, so a flag missing here is never in force.
constexpr std::uint32_t kServerCapabilities =
    CAP_LONG_PASSWORD | CAP_FOUND_ROWS | CAP_LONG_FLAG | CAP_CONNECT_WITH_DB | CAP_PROTOCOL_41 |
    CAP_INTERACTIVE | CAP_SSL | CAP_TRANSACTIONS | CAP_SECURE_CONNECTION | CAP_MULTI_STATEMENTS |
    CAP_MULTI_RESULTS | CAP_PS_MULTI_RESULTS | CAP_PLUGIN_AUTH | CAP_CONNECT_ATTRS |
    CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA | CAP_DEPRECATE_EOF;

// Unauthenticated clients get far less room than the command phase.
constexpr std::size_t kHandshakeMaxPayload = 64 * 1024;
// Takes effect only at the end of authenticate(), once OK has been flushed.
constexpr std::size_t kCommandMaxPayload = 64u << 20;

const SqlError kBadHandshake{1043, "08S01", "Bad handshake"};

// The connection broke: nothing more can be told to the client.
std::unexpected<HandshakeError> ioFail(const Error& e) { return std::unexpected(HandshakeError{e, std::nullopt}); }

// Clients send an empty password as no bytes or as one NUL.
bool isEmptyAnswer(std::string_view data) { return data.empty() || data == std::string_view("\0", 1); }

}  // namespace

// commands may be null: handshake() then only records the client's database instead of selecting
// it.
ServerConn::ServerConn(std::shared_ptr<AsyncStream> stream, const ServerConfig& config, AuthHandler& auth,
                       CommandHandler* commands, std::uint32_t connectionId)
    : conn_(std::move(stream)), config_(config), auth_(auth), commands_(commands), connectionId_(connectionId) {}

// The caller gets a connection only once the client is signed in. On failure the half-made one is
// destroyed here and just the HandshakeError comes back.
asio::awaitable<ServerConn::Created> ServerConn::Create(std::shared_ptr<AsyncStream> stream, const ServerConfig& config,
                                                        AuthHandler& auth, CommandHandler& commands,
                                                        std::uint32_t connectionId) {
  std::unique_ptr<ServerConn> c(new ServerConn(std::move(stream), config, auth, &commands, connectionId));
  if (auto r = co_await c->handshake(); !r) co_return std::unexpected(r.error());
  co_return c;
}

// Create without a CommandHandler, for a caller such as Proxy::Run that takes over the packets
// itself after the sign-in.
asio::awaitable<ServerConn::Created> ServerConn::Handshake(std::shared_ptr<AsyncStream> stream,
                                                           const ServerConfig& config, AuthHandler& auth,
                                                           std::uint32_t connectionId) {
  std::unique_ptr<ServerConn> c(new ServerConn(std::move(stream), config, auth, nullptr, connectionId));
  if (auto r = co_await c->handshake(); !r) co_return std::unexpected(r.error());
  co_return c;
}

// An address that does not split gives an empty host, so deny() then names the client as
// 'user'@''.
std::string ServerConn::remoteHost() const {
  auto hp = splitHostPort(conn_.streamPtr()->PeerAddress());
  return hp ? hp->host : std::string();
}

// Each message of this phase is one the client waits for before it goes on, so it must leave at
// once: left in the buffer, both sides would wait for each other.
asio::awaitable<Status> ServerConn::writeNow(std::string_view payload) {
  if (auto st = conn_.WritePacket(payload); !st) co_return st;
  co_return co_await conn_.Flush();
}

// Write failures are ignored because the handshake has failed in any case. The SqlError in the
// result tells the caller that the client was already given an answer; ioFail leaves it empty.
asio::awaitable<ServerConn::Handshaken> ServerConn::sendError(SqlError err) {
  (void)writeErr(err);
  (void)co_await conn_.Flush();
  co_return std::unexpected(HandshakeError{Error(err.text()), err});
}

// A broken response is answered with "Bad handshake"; a broken connection with nothing.
asio::awaitable<Result<std::string>> ServerConn::readResponse(bool alone, Handshaken& failed) {
  Result<std::string> p = fail("");
  if (alone) p = co_await conn_.ReadPacketAlone();
  else p = co_await conn_.ReadPacket();
  if (p) co_return p;
  // The other failures come from the frame checks, where the socket still works and the client can
  // be told. The caller gets the precise read error, while the client sees only "Bad handshake".
  if (conn_.lastFailure() == PacketConn::Failure::Io) {
    failed = std::unexpected(HandshakeError{p.error(), std::nullopt});
  } else {
    (void)co_await sendError(kBadHandshake);
    failed = std::unexpected(HandshakeError{p.error(), kBadHandshake});
  }
  co_return p;
}

asio::awaitable<Status> ServerConn::startTls() {
  if (!config_.sessionCertificate) co_return co_await conn_.stream().StartTlsServer(config_.tls.get());
  // Signing takes a while with the proxy's large key.
  auto make = config_.sessionCertificate;
  // Runs away from the event loop, which would otherwise stall its other sessions. The callable is
  // a copy, so moving it leaves the one in config_ whole. cert stays in this coroutine's frame
  // until StartTlsServer is done with the raw pointers.
  auto cert = co_await offload(std::move(make));
  if (!cert) co_return fail(cert.error());
  co_return co_await conn_.stream().StartTlsServer(config_.tls.get(), cert->certificate.get(),
                                                   cert->privateKey.get());
}

// Greets the client, reads its response (after a switch to TLS if it asks for one), parses the
// fields in wire order and hands the answer to authenticate(). Optional fields are present only
// when their capability bit is set, so cc decides how each next byte is read.
asio::awaitable<ServerConn::Handshaken> ServerConn::handshake() {
  conn_.SetMaxPayload(kHandshakeMaxPayload);
  scramble_ = newScramble();
  std::uint32_t caps = kServerCapabilities;
  if (!config_.tls) caps &= ~CAP_SSL;

  std::string greeting;
  // Capabilities and scramble both travel in two parts: the low 16 bits and 8 scramble bytes
  // first, the rest later. The length byte counts the closing NUL, so a 20-byte scramble is sent
  // as 8 + 12 bytes with a length of 21.
  Writer(greeting)
      .u8(10)
      .nulStr(config_.version)
      .u32(connectionId_)
      .bytes(std::string_view(scramble_).substr(0, 8))
      .u8(0)
      .u16(caps & 0xffff)
      .u8(config_.collation & 0xff)
      .u16(status_)
      .u16(caps >> 16)
      .u8(static_cast<std::uint8_t>(scramble_.size() + 1))
      .zeros(10)
      .bytes(std::string_view(scramble_).substr(8))
      .u8(0)
      .nulStr(config_.defaultAuthPlugin);
  if (auto st = co_await writeNow(greeting); !st) co_return ioFail(st.error());

  // A client that never finishes its answer must not hold a session for good.
  std::optional<Deadline> firstMessage(std::in_place, conn_.stream(), config_.firstMessageWait);
  Handshaken failed;
  auto packet = co_await readResponse(true, failed);
  if (!packet) co_return failed;
  Reader r(*packet);
  auto clientCaps = r.u32();
  if (!clientCaps || !(*clientCaps & CAP_PROTOCOL_41)) co_return co_await sendError(kBadHandshake);

  // An SSL request is the first 32 bytes of a handshake response, sent alone.
  if ((*clientCaps & CAP_SSL) && packet->size() == 32) {
    // CAP_SSL was not offered in this case, so the request cannot be met.
    if (!config_.tls) co_return co_await sendError(kBadHandshake);
    if (auto st = co_await startTls(); !st) co_return ioFail(st.error());
    // The client now sends its whole response again, from the capabilities on, so the reader
    // starts afresh on the new packet and the earlier flags are dropped. Reading ahead does no
    // harm here, since later bytes pass through TLS as well.
    packet = co_await readResponse(false, failed);
    if (!packet) co_return failed;
    r = Reader(*packet);
    clientCaps = r.u32();
    if (!clientCaps || !(*clientCaps & CAP_PROTOCOL_41)) co_return co_await sendError(kBadHandshake);
  }
  std::uint32_t cc = *clientCaps;
  auto maxPacket = r.u32();
  auto charset = r.u8();
  auto filler = r.bytes(23);
  auto user = r.nulStr();
  if (!maxPacket || !charset || !filler || !user) co_return co_await sendError(kBadHandshake);

  // Three encodings, newest first: a length-encoded string, one length byte and that many bytes,
  // or a NUL-terminated string. A truncated field leaves authData unset and is refused below.
  std::optional<std::string_view> authData;
  if (cc & CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA) {
    authData = r.lenencStr();
  } else if (cc & CAP_SECURE_CONNECTION) {
    auto n = r.u8();
    if (n) authData = r.bytes(*n);
  } else {
    authData = r.nulStr();
  }
  if (!authData) co_return co_await sendError(kBadHandshake);

  std::string database;
  // A client may set the flag and still end the packet here; that counts as no database. The
  // plugin name below is treated alike.
  if ((cc & CAP_CONNECT_WITH_DB) && !r.empty()) {
    auto db = r.nulStr();
    if (!db) co_return co_await sendError(kBadHandshake);
    database = *db;
  }
  std::string plugin;
  if ((cc & CAP_PLUGIN_AUTH) && !r.empty()) {
    auto p = r.nulStr();
    if (!p) co_return co_await sendError(kBadHandshake);
    plugin = *p;
  }
  // Connection attributes are not used; the rest of the packet is ignored.
  firstMessage.reset();

  // Masked with caps rather than kServerCapabilities, so CAP_SSL cannot be in force without a TLS
  // context.
  capabilities_ = cc & caps;
  user_ = *user;
  if (!database.empty()) {
    if (commands_)
      if (auto st = commands_->UseDB(database); !st) co_return co_await sendError(st.error());
    database_ = database;
  }
  std::string answer(*authData);
  co_return co_await authenticate(std::move(plugin), std::move(answer));
}

asio::awaitable<ServerConn::Handshaken> ServerConn::deny(bool usedPassword) {
  SqlError err{1045, "28000",
               "Access denied for user '" + user_ + "'@'" + remoteHost() + "' (using password: " +
                   (usedPassword ? "YES" : "NO") + ")"};
  auth_.OnAuthFailure(*this, err);
  co_return co_await sendError(std::move(err));
}

// Checks the client's answer against the stored credential, with a change of plugin or a full
// password exchange where needed. An error from the handler is sent as it is; a user without a
// credential gets the same "Access denied" as a wrong password.
asio::awaitable<ServerConn::Handshaken> ServerConn::authenticate(std::string plugin, std::string authData) {

  auto cred = auth_.GetCredential(user_);
  if (!cred) co_return co_await sendError(cred.error());
  if (!*cred) co_return co_await deny(!isEmptyAnswer(authData));
  const Credential& c = **cred;
  if (plugin.empty()) plugin = kNativePassword;

  // The answer was made for another plugin, so the client must compute a new one. It gets a fresh
  // scramble, and scramble_ is replaced before the check below because the new token is built from
  // it. A client without CAP_PLUGIN_AUTH cannot be switched and is checked by the plugin already
  // chosen.
  if (plugin != c.plugin && (capabilities_ & CAP_PLUGIN_AUTH)) {
    scramble_ = newScramble();
    std::string sw;
    Writer(sw).u8(0xfe).nulStr(c.plugin).bytes(scramble_).u8(0);
    if (auto st = co_await writeNow(sw); !st) co_return ioFail(st.error());
    auto p = co_await conn_.ReadPacket();
    if (!p) co_return ioFail(p.error());
    authData = std::move(*p);
    plugin = c.plugin;
  }

  // Stays false for a plugin that neither branch knows, which ends in a denial.
  bool ok = false;
  if (plugin == kNativePassword) {
    ok = c.password.empty() ? isEmptyAnswer(authData) : authData == nativePasswordToken(c.password, scramble_);
  } else if (plugin == kCachingSha2Password) {
    if (isEmptyAnswer(authData)) {
      // An empty answer passes only when the stored password is empty. The reverse case, a
      // non-empty answer to an empty stored password, goes to the full exchange.
      ok = c.password.empty();
    } else if (!c.password.empty() && authData == cachingSha2Token(c.password, scramble_)) {
      // Tells the client that its token was accepted; the OK packet still follows below.
      if (auto st = co_await writeNow(std::string_view("\x01\x03", 2)); !st) co_return ioFail(st.error());
      ok = true;
    } else {
      // Nothing is cached: ask for the password itself, in the clear over TLS, else RSA-encrypted.
      if (auto st = co_await writeNow(std::string_view("\x01\x04", 2)); !st) co_return ioFail(st.error());
      auto p = co_await conn_.ReadPacket();
      if (!p) co_return ioFail(p.error());
      std::string password;
      if (conn_.stream().IsTls()) {
        // The password ends with a NUL, which is cut off: "abc\0" gives "abc". With no NUL, find
        // returns npos and the whole packet is taken.
        password = p->substr(0, p->find('\0'));
      } else {
        // A lone byte 2 asks for the public key; the packet after it holds the encrypted password.
        // A client that already has the key sends the encrypted password at once and skips this
        // step.
        if (*p == std::string_view("\x02", 1) && config_.privateKey) {
          std::string keyMsg = "\x01" + config_.publicKeyPem;
          if (auto st = co_await writeNow(keyMsg); !st) co_return ioFail(st.error());
          p = co_await conn_.ReadPacket();
          if (!p) co_return ioFail(p.error());
        }
        if (!config_.privateKey) co_return co_await deny(true);
        auto plain = decryptPassword(config_.privateKey.get(), *p, scramble_);
        if (!plain) co_return co_await deny(true);
        password = std::move(*plain);
      }
      ok = password == c.password;
    }
  }
  if (!ok) co_return co_await deny(!isEmptyAnswer(authData));

  // Comes before OK so that a failure here can still reach the client as an error. The proxy
  // connects to its backend at this point.
  if (auto st = co_await auth_.OnAuthSuccess(*this); !st) co_return co_await sendError(st.error());
  if (auto st = writeOk(); !st) co_return ioFail(st.error());
  if (auto st = co_await conn_.Flush(); !st) co_return ioFail(st.error());
  conn_.SetMaxPayload(kCommandMaxPayload);
  co_return Handshaken{};
}

}  // namespace ombrix::sidecars::mysql
