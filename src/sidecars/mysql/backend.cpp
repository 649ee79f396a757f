#include "sidecars/mysql/backend.h"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <chrono>

#include "sidecars/common/host_port.h"
#include "sidecars/mysql/auth_scramble.h"
#include "sidecars/mysql/codec/client_handshake.h"
#include "sidecars/mysql/packet_conn.h"

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
constexpr std::uint8_t kUtf8mb4GeneralCi = 45;
constexpr std::uint32_t kMaxPacket = 64u << 20;

// Always asked for; the rest as the local client agreed.
constexpr std::uint32_t kBaseCapabilities = CAP_LONG_PASSWORD | CAP_LONG_FLAG | CAP_PROTOCOL_41 | CAP_TRANSACTIONS |
                                            CAP_SECURE_CONNECTION | CAP_PLUGIN_AUTH |
                                            CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA;
constexpr std::uint32_t kPassedCapabilities = CAP_FOUND_ROWS | CAP_INTERACTIVE | CAP_MULTI_STATEMENTS |
                                              CAP_MULTI_RESULTS | CAP_PS_MULTI_RESULTS | CAP_DEPRECATE_EOF;

bool allowedPlugin(std::string_view plugin) {
  return plugin == "mysql_native_password" || plugin == "caching_sha2_password";
}

std::unexpected<Error> refusedPlugin(std::string_view plugin) {
  return fail("authentication plugin '" + std::string(plugin) + "' refused (restricted_auth: " + kAllowedAuthPlugins +
              ")");
}

std::string authToken(std::string_view plugin, std::string_view password, std::string_view scramble) {
  scramble = scramble.substr(0, 20);
  return plugin == "caching_sha2_password" ? cachingSha2Token(password, scramble)
                                           : nativePasswordToken(password, scramble);
}

Result<std::string> encryptWithPem(std::string_view pem, std::string_view password, std::string_view scramble) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
  if (!key) return fail("the Connector sent no usable public key");
  return encryptPassword(key.get(), password, scramble.substr(0, 20));
}

class SignIn {
 public:
  SignIn(const BackendOptions& o, std::shared_ptr<Stream> s) : o_(o), stream_(s), conn_(std::move(s)) {}

  // The capabilities agreed and the final status.
  Result<std::pair<std::uint32_t, std::uint16_t>> Run() {
    auto packet = conn_.ReadPacket();
    if (!packet) return fail(packet.error());
    if (isErr(*packet)) return fail(DecodeErr(*packet).text());
    auto g = ParseGreeting(*packet);
    if (!g) return fail(g.error());
    if (!(g->capabilities & CAP_PROTOCOL_41) || !(g->capabilities & CAP_SECURE_CONNECTION))
      return fail("the Connector speaks too old a protocol");
    plugin_ = g->authPlugin.empty() ? "mysql_native_password" : g->authPlugin;
    if (!allowedPlugin(plugin_)) return refusedPlugin(plugin_);
    scramble_ = g->scramble;

    HandshakeResponse r;
    r.capabilities = (kBaseCapabilities | (o_.clientFlags & kPassedCapabilities)) & g->capabilities;
    if (!o_.database.empty()) r.capabilities |= CAP_CONNECT_WITH_DB & g->capabilities;
    r.maxPacket = kMaxPacket;
    r.collation = kUtf8mb4GeneralCi;
    r.user = o_.user;
    r.database = o_.database;
    r.authPlugin = plugin_;
    if (o_.tls != TlsMode::Disabled) {
      if (!(g->capabilities & CAP_SSL)) return fail("TLS is required but the Connector does not offer it");
      r.capabilities |= CAP_SSL;
      if (auto st = send(EncodeSslRequest(r)); !st) return fail(st.error());
      TlsClientOptions tls;
      tls.verify = o_.tls == TlsMode::Verify;
      tls.serverName = o_.host;
      tls.minVersion = TLS1_2_VERSION;
      if (auto st = stream_->StartTlsClient(tls); !st) return fail(st.error());
    }
    r.authData = authToken(plugin_, o_.password, scramble_);
    if (auto st = send(EncodeHandshakeResponse(r)); !st) return fail(st.error());
    auto status = authenticate();
    if (!status) return fail(status.error());
    return std::pair{r.capabilities, *status};
  }

 private:
  static bool isErr(std::string_view p) { return !p.empty() && static_cast<std::uint8_t>(p[0]) == 0xff; }

  Status send(std::string_view payload) {
    if (auto st = conn_.WritePacket(payload); !st) return st;
    return conn_.Flush();
  }

  Result<std::uint16_t> authenticate() {
    for (;;) {
      auto p = conn_.ReadPacket();
      if (!p) return fail(p.error());
      if (p->empty()) return fail("empty packet from the Connector");
      switch (static_cast<std::uint8_t>((*p)[0])) {
        case 0x00:
          return OkStatus(*p).value_or(0);
        case 0xff:
          return fail(DecodeErr(*p).text());
        case 0xfe: {
          auto sw = ParseAuthSwitch(*p);
          if (!sw) return fail(sw.error());
          if (!allowedPlugin(sw->plugin)) return refusedPlugin(sw->plugin);
          plugin_ = sw->plugin;
          scramble_ = sw->data;
          if (auto st = send(authToken(plugin_, o_.password, scramble_)); !st) return fail(st.error());
          break;
        }
        case 0x01:
          if (auto st = moreData(*p); !st) return fail(st.error());
          break;
        default:
          return fail("unexpected packet from the Connector during authentication");
      }
    }
  }

  // caching_sha2_password: the fast path's confirmation, or a request for the password itself.
  Status moreData(std::string_view p) {
    if (plugin_ != "caching_sha2_password" || p.size() != 2) return fail("unexpected authentication data");
    if (p[1] == 3) return {};  // fast authentication succeeded: OK follows
    if (p[1] != 4) return fail("unexpected authentication data");
    if (stream_->IsTls()) return send(o_.password + '\0');
    if (auto st = send(std::string_view("\x02", 1)); !st) return st;
    auto key = conn_.ReadPacket();
    if (!key) return fail(key.error());
    if (key->empty() || (*key)[0] != 0x01) return fail("the Connector sent no public key");
    auto cipher = encryptWithPem(std::string_view(*key).substr(1), o_.password, scramble_);
    if (!cipher) return fail(cipher.error());
    return send(*cipher);
  }

  const BackendOptions& o_;
  std::shared_ptr<Stream> stream_;
  PacketConn conn_;
  std::string plugin_, scramble_;
};

}  // namespace

Result<std::unique_ptr<Backend>> Backend::Connect(const BackendOptions& o) {
  auto s = Stream::Dial(joinHostPort(o.host, std::to_string(o.port)), kConnectTimeout);
  if (!s) return fail(s.error());
  std::unique_ptr<Backend> b(new Backend(*s));
  b->stream_->SetReadDeadline(std::chrono::steady_clock::now() + kConnectTimeout);
  auto agreed = SignIn(o, b->stream_).Run();
  if (!agreed) return fail(agreed.error());
  b->stream_->SetReadDeadline(std::nullopt);
  b->capabilities_ = agreed->first;
  b->status_ = agreed->second;
  return b;
}

}  // namespace ombrix::sidecars::mysql
