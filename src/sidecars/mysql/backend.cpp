/*
 * Signs in to a MySQL server as a client and returns a connected Backend with the agreed
 * capabilities and status. After the stream connects, a sign-in object reads the greeting,
 * switches to TLS if the options ask for it, sends the handshake response and then answers packets
 * until the server accepts or refuses. The plugin name and scramble are shared by these steps
 * because the server may replace both midway. A failed step ends the attempt with an error and no
 * Backend.
 */
#include "sidecars/mysql/backend.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "sidecars/common/deadline.h"
#include "sidecars/common/host_port.h"
#include "sidecars/mysql/auth_scramble.h"
#include "sidecars/mysql/codec/client_handshake.h"

namespace ombrix::sidecars::mysql {
namespace {

constexpr std::uint8_t kUtf8mb4GeneralCi = 45;
constexpr std::uint32_t kMaxPacket = 64u << 20;

// Always asked for; the rest as the local client agreed.
constexpr std::uint32_t kBaseCapabilities = CAP_LONG_PASSWORD | CAP_LONG_FLAG | CAP_PROTOCOL_41 | CAP_TRANSACTIONS |
                                            CAP_SECURE_CONNECTION | CAP_PLUGIN_AUTH |
                                            CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA;
// Sent only if the local client set them and the Connector offers them, since Run masks with both.
constexpr std::uint32_t kPassedCapabilities = CAP_FOUND_ROWS | CAP_INTERACTIVE | CAP_MULTI_STATEMENTS |
                                              CAP_MULTI_RESULTS | CAP_PS_MULTI_RESULTS | CAP_DEPRECATE_EOF;

// Applied to the greeting's plugin and again to each switch request, so the server cannot move the
// sign-in to another method midway.
bool allowedPlugin(std::string_view plugin) {
  return plugin == "mysql_native_password" || plugin == "caching_sha2_password";
}

std::unexpected<Error> refusedPlugin(std::string_view plugin) {
  return fail("authentication plugin '" + std::string(plugin) + "' refused (restricted_auth: " + kAllowedAuthPlugins +
              ")");
}

std::string authToken(std::string_view plugin, std::string_view password, std::string_view scramble) {
  // Plugin data can carry a NUL after the 20 scramble bytes, and hashing it would spoil the token.
  // Shorter data is used whole.
  scramble = scramble.substr(0, 20);
  return plugin == "caching_sha2_password" ? cachingSha2Token(password, scramble)
                                           : nativePasswordToken(password, scramble);
}

Result<std::string> encryptWithPem(std::string_view pem, std::string_view password, std::string_view scramble) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // A null BIO leads to a null key, so both failures end in the same error below.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return fail("the Connector sent no usable public key");
  return encryptPassword(key.get(), password, scramble.substr(0, 20));
}

// Holds the options and the connection by reference, so both must outlive Run. One object serves
// one sign-in.
class SignIn {
 public:
  SignIn(const BackendOptions& o, PacketConn& conn) : o_(o), conn_(conn) {}

  // The capabilities agreed and the final status.
  asio::awaitable<Result<std::pair<std::uint32_t, std::uint16_t>>> Run() {
    auto packet = co_await conn_.ReadPacket();
    if (!packet) co_return fail(packet.error());
    // A server may refuse at once, for example when it has too many connections, by sending an
    // error in place of the greeting.
    if (isErr(*packet)) co_return fail(DecodeErr(*packet).text());
    auto g = ParseGreeting(*packet);
    if (!g) co_return fail(g.error());
    if (!(g->capabilities & CAP_PROTOCOL_41) || !(g->capabilities & CAP_SECURE_CONNECTION))
      co_return fail("the Connector speaks too old a protocol");
    plugin_ = g->authPlugin.empty() ? "mysql_native_password" : g->authPlugin;
    if (!allowedPlugin(plugin_)) co_return refusedPlugin(plugin_);
    scramble_ = g->scramble;

    HandshakeResponse r;
    // Masking with the greeting's bits keeps the request to what the Connector offers. A client's
    // CAP_DEPRECATE_EOF, for example, is dropped if the greeting lacks it.
    r.capabilities = (kBaseCapabilities | (o_.clientFlags & kPassedCapabilities)) & g->capabilities;
    if (!o_.database.empty()) r.capabilities |= CAP_CONNECT_WITH_DB & g->capabilities;
    r.maxPacket = kMaxPacket;
    r.collation = kUtf8mb4GeneralCi;
    r.user = o_.user;
    r.database = o_.database;
    r.authPlugin = plugin_;
    if (o_.tls != TlsMode::Disabled) {
      // Checked before anything is sent, so a Connector without TLS gets an error and not a
      // plaintext sign-in.
      if (!(g->capabilities & CAP_SSL)) co_return fail("TLS is required but the Connector does not offer it");
      r.capabilities |= CAP_SSL;
      // In MySQL's protocol this short request goes out unencrypted and holds no user name or
      // token; those follow in the full response once TLS is up.
      std::string sslRequest = EncodeSslRequest(r);
      if (auto st = co_await send(sslRequest); !st) co_return fail(st.error());
      TlsClientOptions tls;
      // Only TlsMode::Verify asks for verification; another enabled mode asks for encryption
      // without it.
      tls.verify = o_.tls == TlsMode::Verify;
      tls.serverName = o_.host;
      tls.minVersion = TLS1_2_VERSION;
      if (auto st = co_await conn_.stream().StartTlsClient(tls); !st) co_return fail(st.error());
    }
    r.authData = authToken(plugin_, o_.password, scramble_);
    std::string response = EncodeHandshakeResponse(r);
    if (auto st = co_await send(response); !st) co_return fail(st.error());
    auto status = co_await authenticate();
    if (!status) co_return fail(status.error());
    co_return std::pair{r.capabilities, *status};
  }

 private:
  static bool isErr(std::string_view p) { return !p.empty() && static_cast<std::uint8_t>(p[0]) == 0xff; }

  asio::awaitable<Status> send(std::string_view payload) {
    if (auto st = conn_.WritePacket(payload); !st) co_return st;
    co_return co_await conn_.Flush();
  }

  // Loops because a sign-in may take several rounds, for example a plugin switch (0xfe), then
  // extra data (0x01), then OK (0x00).
  asio::awaitable<Result<std::uint16_t>> authenticate() {
    for (;;) {
      auto p = co_await conn_.ReadPacket();
      if (!p) co_return fail(p.error());
      if (p->empty()) co_return fail("empty packet from the Connector");
      switch (static_cast<std::uint8_t>((*p)[0])) {
        case 0x00:
          // An OK packet whose status cannot be read still counts as success, with status 0.
          co_return OkStatus(*p).value_or(0);
        case 0xff:
          co_return fail(DecodeErr(*p).text());
        case 0xfe: {
          auto sw = ParseAuthSwitch(*p);
          if (!sw) co_return fail(sw.error());
          if (!allowedPlugin(sw->plugin)) co_return refusedPlugin(sw->plugin);
          // A switch brings its own scramble, so both fields are replaced before the token is
          // computed. moreData later relies on the same pair.
          plugin_ = sw->plugin;
          scramble_ = sw->data;
          std::string token = authToken(plugin_, o_.password, scramble_);
          if (auto st = co_await send(token); !st) co_return fail(st.error());
          break;
        }
        case 0x01:
          if (auto st = co_await moreData(*p); !st) co_return fail(st.error());
          break;
        default:
          co_return fail("unexpected packet from the Connector during authentication");
      }
    }
  }

  // caching_sha2_password: the fast path's confirmation, or a request for the password itself.
  asio::awaitable<Status> moreData(std::string p) {
    // The packet must be exactly two bytes, the 0x01 marker and a code: 3 means the token was
    // enough, 4 asks for the password itself.
    if (plugin_ != "caching_sha2_password" || p.size() != 2) co_return fail("unexpected authentication data");
    if (p[1] == 3) co_return Status{};  // fast authentication succeeded: OK follows
    if (p[1] != 4) co_return fail("unexpected authentication data");
    // TLS already protects the connection, so the password goes as it is with its NUL terminator.
    // Without TLS it must be encrypted with the server's key below.
    if (conn_.stream().IsTls()) {
      std::string clear = o_.password + '\0';
      co_return co_await send(clear);
    }
    // A single byte 0x02 asks the server for its public key.
    if (auto st = co_await send(std::string_view("\x02", 1)); !st) co_return st;
    auto key = co_await conn_.ReadPacket();
    if (!key) co_return fail(key.error());
    if (key->empty() || (*key)[0] != 0x01) co_return fail("the Connector sent no public key");
    // The PEM text starts after the 0x01 marker, which must be cut off before parsing.
    auto cipher = encryptWithPem(std::string_view(*key).substr(1), o_.password, scramble_);
    if (!cipher) co_return fail(cipher.error());
    co_return co_await send(*cipher);
  }

  const BackendOptions& o_;
  PacketConn& conn_;
  std::string plugin_, scramble_;
};

}  // namespace

asio::awaitable<Result<std::unique_ptr<Backend>>> Backend::Connect(BackendOptions o,
                                                                   std::shared_ptr<AsyncStream> stream) {
  std::string address = joinHostPort(o.host, std::to_string(o.port));
  if (auto st = co_await stream->Connect(address, o.timeout); !st) co_return fail(st.error());
  std::unique_ptr<Backend> b(new Backend(std::move(stream)));
  // Connecting and signing in each get the full timeout: with 5 seconds set, the two together may
  // take about 10.
  Deadline signIn(b->conn_.stream(), o.timeout);
  // The options were taken by value, so they live in this coroutine's frame and the references
  // held by steps stay valid across suspensions.
  SignIn steps(o, b->conn_);
  auto agreed = co_await steps.Run();
  if (!agreed) co_return fail(agreed.error());
  b->capabilities_ = agreed->first;
  b->status_ = agreed->second;
  co_return b;
}

}  // namespace ombrix::sidecars::mysql
