#include "sidecars/postgres/proxy.h"

#include <openssl/crypto.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "sidecars/common/relay.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/postgres/md5_password.h"
#include "sidecars/postgres/pgwire/message_json.h"
#include "sidecars/postgres/sigpipe.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace pgwire;

constexpr const char* kDeviceInfoParameter = "ombrix_device_info";
constexpr std::string_view kUserPrefix = "ombrix@";
constexpr const char* kMechanism = "SCRAM-SHA-256";

// Holds the first report of the two pumps; later ones are dropped so no pump ever blocks on it.
class SessionChannel {
 public:
  void report(Status st) {
    std::lock_guard lock(mu_);
    if (!first_) first_ = std::move(st);
    cv_.notify_all();
  }
  // The first report, or nullopt once quit says the server is stopping.
  std::optional<Status> wait(const QuitSignal& quit) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (first_) return first_;
      if (quit && quit()) return std::nullopt;
      cv_.wait_for(lock, std::chrono::milliseconds(250));
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Status> first_;
};

// A clean close between two messages ends a pump without an error.
Status endOf(const Error& e) { return isEOF(e) ? Status{} : fail(e); }

std::uint32_t authCodeOf(const BackendMessage& m) {
  return std::visit(
      [](const auto& x) -> std::uint32_t {
        if constexpr (requires { std::decay_t<decltype(x)>::kAuthCode; }) return std::decay_t<decltype(x)>::kAuthCode;
        else return ~0u;
      },
      m);
}

bool answeredByProxy(const BackendMessage& m) {
  return std::holds_alternative<AuthenticationOk>(m) || std::holds_alternative<AuthenticationCleartextPassword>(m) ||
         std::holds_alternative<AuthenticationMD5Password>(m) || std::holds_alternative<AuthenticationSASL>(m) ||
         std::holds_alternative<AuthenticationSASLContinue>(m) || std::holds_alternative<AuthenticationSASLFinal>(m);
}

}  // namespace

Proxy::Proxy(std::shared_ptr<Stream> frontendConn_, std::shared_ptr<Stream> backendConn_, std::string username_,
             std::string password_, QuitSignal quit_, std::string tlsConfig_, std::string debugConfig_,
             std::shared_ptr<device::DeviceTrustClient> deviceInfoClient_, Limits limits)
    : frontend(backendConn_, limits),
      backend(frontendConn_, limits),
      frontendConn(std::move(frontendConn_)),
      backendConn(std::move(backendConn_)),
      deviceInfoClient(std::move(deviceInfoClient_)),
      username(std::move(username_)),
      password(std::move(password_)),
      tlsConfig(std::move(tlsConfig_)),
      debugConfig(std::move(debugConfig_)),
      quit(std::move(quit_)) {}

Proxy::~Proxy() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

std::unique_ptr<Proxy> NewProxy(std::shared_ptr<Stream> frontendConn, std::shared_ptr<Stream> backendConn,
                                std::string username, std::string password, QuitSignal quit, std::string tlsConfig,
                                std::string debugConfig, std::shared_ptr<device::DeviceTrustClient> deviceInfoClient,
                                Limits limits) {
  return std::make_unique<Proxy>(std::move(frontendConn), std::move(backendConn), std::move(username),
                                 std::move(password), std::move(quit), std::move(tlsConfig), std::move(debugConfig),
                                 std::move(deviceInfoClient), limits);
}

Status Proxy::Run(bool linkedPortUseSmartRouting, const std::string& resourceName) {
  blockSigpipeInThisThread();
  if (debugConfig == kDebugTcpOnly) {
    log::info("Debug mode: tcp-only");
    // The session ends with the copies: when both sides are done, or when the stop shuts them.
    (void)relayBoth(frontendConn, backendConn);
    if (quit && quit()) log::info("Quit");
    return {};
  }

  log::info("Debug mode: " + debugConfig);
  auto first = handleStartup(linkedPortUseSmartRouting, resourceName);
  if (!first) {
    if (isEOF(first.error())) {
      log::debug("EOF in handleStartup");
      return {};
    }
    log::error("Error in handleStartup", first.error());
    return fail(first.error());
  }
  if (auto st = frontend.Send(*first); !st) {
    log::error("Error in frontend.send", st.error());
    return st;
  }

  SessionChannel channel;
  std::thread clientPump, serverPump;
  try {
    clientPump = std::thread([this, &channel] { channel.report(readClientConn()); });
    serverPump = std::thread([this, &channel] { channel.report(readServerConn()); });
  } catch (const std::system_error& e) {
    channel.report(fail(std::string("cannot start relay: ") + e.what()));
  }
  auto report = channel.wait(quit);
  Status result = report ? *report : Status{};
  if (quit && quit()) {
    log::info("Quit");
    result = {};
  }
  // Closing both ends wakes whichever pump is still reading.
  frontendConn->Shutdown();
  backendConn->Shutdown();
  if (clientPump.joinable()) clientPump.join();
  if (serverPump.joinable()) serverPump.join();
  return result;
}

Result<FrontendMessage> Proxy::handleStartup(bool linkedPortUseSmartRouting, const std::string& resourceName) {
  for (;;) {
    auto msg = backend.ReceiveStartupMessage();
    if (!msg) {
      if (isEOF(msg.error())) return fail(msg.error());
      return fail("error receiving startup message", msg.error());
    }

    if (debugConfig == kDebugWireInterpretOnly) {
      log::info("Incoming startup message", {{"msg", toJson(*msg)}});
      if (std::holds_alternative<SSLRequest>(*msg) || std::holds_alternative<GSSEncRequest>(*msg)) {
        // The Connector answers with one bare byte; pass it back and read the client's next first message.
        if (auto st = relayEncryptionRequest(*msg); !st) return st;
        continue;
      }
      return msg;
    }

    if (std::holds_alternative<SSLRequest>(*msg)) {
      if (auto st = backend.SendRaw("N"); !st) return fail("error denying SSL request", st.error());
      continue;
    }
    // The local hop cannot offer GSS encryption either; the client falls back as it does for "N" to SSL.
    if (std::holds_alternative<GSSEncRequest>(*msg)) {
      if (auto st = backend.SendRaw("N"); !st) return fail("error denying GSS encryption request", st.error());
      continue;
    }
    auto* startup = std::get_if<StartupMessage>(&*msg);
    if (!startup) return msg;

    auto out = HandleStartupMessage(*startup);
    if (!out) {
      log::error("An error occurred in p.HandleStartupMessage", out.error());
      return fail(out.error());
    }
    if (tlsModeOf(tlsConfig) == TlsMode::Verify) {
      if (!deviceInfoClient) return fail("no device information client");
      auto info = deviceInfoClient->GetDeviceInfo();
      if (!info) {
        log::error("An error occurred in p.GetDeviceInfo", info.error());
        return fail(info.error());
      }
      auto signature = deviceInfoClient->SignMessage(*info);
      if (!signature) {
        log::error("An error occurred in p.SignMessage", signature.error());
        return fail(signature.error());
      }
      out->set(kDeviceInfoParameter, *info + ":" + *signature);
      log::debug("Startup message with device info", {{kDeviceInfoParameter, *out->get(kDeviceInfoParameter)}});
    }
    if (linkedPortUseSmartRouting) {
      if (const std::string* db = out->get("database")) {
        std::string routed = *db + "@" + resourceName;
        log::info("Sidecar is using smart routing. Setting database to " + routed);
        out->set("database", std::move(routed));
      } else {
        log::error("Sidecar is using smart routing but database parameter is not set");
      }
    }
    return FrontendMessage(std::move(*out));
  }
}

Result<FrontendMessage> Proxy::relayEncryptionRequest(const FrontendMessage& request) {
  if (auto st = frontend.Send(request); !st) return fail("error relaying encryption request", st.error());
  auto answer = frontend.ReceiveEncryptionAnswer();
  if (!answer) return fail("error receiving encryption answer", answer.error());
  if (auto st = backend.SendRaw(std::string(1, *answer)); !st) return fail("error relaying encryption answer", st.error());
  if (*answer != 'N') return fail("the remote server accepted encryption, which this debug mode cannot interpret");
  return request;
}

Result<StartupMessage> Proxy::HandleStartupMessage(const StartupMessage& msg) {
  log::info("Incoming startup message", {{"msg", toJson(FrontendMessage(msg))}, {"msg.Parameters", parametersJson(msg)}});
  const std::string* user = msg.get("user");
  std::string u = user ? *user : std::string();
  if (u.size() >= kUserPrefix.size() && u.starts_with(kUserPrefix))
    username = username + "@" + u.substr(kUserPrefix.size());
  StartupMessage out;
  out.ProtocolVersion = msg.ProtocolVersion;
  out.Parameters = msg.Parameters;
  out.set("user", username);
  log::info("Username is: " + username);
  log::info("Outgoing startup message", {{"msg", toJson(FrontendMessage(out))}, {"msg.Parameters", parametersJson(out)}});
  return out;
}

Status Proxy::readClientConn() {
  for (;;) {
    auto msg = backend.Receive();
    if (!msg) return endOf(msg.error());
    if (log::enabled(log::Level::Info)) log::info("Received message from client", {{"msg", toJson(*msg)}});
    // Messages that arrived together leave together.
    if (auto st = frontend.Send(*msg, !backend.HasBufferedMessage()); !st) return st;
  }
}

Status Proxy::readServerConn() {
  for (;;) {
    auto msg = frontend.Receive();
    if (!msg) return endOf(msg.error());
    if (log::enabled(log::Level::Info)) log::info("Received message from server", {{"msg", toJson(*msg)}});
    if (auto st = handleBackendMessage(*msg, !frontend.HasBufferedMessage()); !st) return st;
  }
}

Status Proxy::handleBackendMessage(const BackendMessage& msg, bool flush) {
  // Every authentication request tells how the client's next 'p' message reads, relayed or not.
  if (std::uint32_t code = authCodeOf(msg); code != ~0u) backend.SetAuthType(code);
  if (debugConfig == kDebugWireInterpretOnly || !answeredByProxy(msg)) return backend.Send(msg, flush);

  auto outcome = HandleBackendAuthMessages(msg);
  if (!outcome) {
    log::error("An error occurred in p.HandleBackendAuthMessages", outcome.error());
    return flush ? backend.Flush() : Status{};
  }
  if (outcome->fatal) {
    log::error("An error occurred in p.HandleBackendAuthMessages", *outcome->fatal);
    return fail(*outcome->fatal);
  }
  if (outcome->toClient) return backend.Send(*outcome->toClient, flush);
  return flush ? backend.Flush() : Status{};
}

Result<AuthOutcome> Proxy::HandleBackendAuthMessages(const BackendMessage& msg) {
  if (std::holds_alternative<AuthenticationOk>(msg)) {
    backend.SetAuthType(kAuthOk);
    return AuthOutcome{msg, std::nullopt};
  }
  if (std::holds_alternative<AuthenticationCleartextPassword>(msg)) {
    if (auto st = frontend.Send(PasswordMessage{password}); !st) return fail(st.error());
    return AuthOutcome{};
  }
  if (auto* md5 = std::get_if<AuthenticationMD5Password>(&msg)) {
    backend.SetAuthType(kAuthMD5Password);
    if (auto st = frontend.Send(PasswordMessage{computeMD5Password(username, password, md5->Salt)}); !st)
      return fail(st.error());
    return AuthOutcome{};
  }
  if (std::holds_alternative<AuthenticationSASL>(msg)) {
    backend.SetAuthType(kAuthSASL);
    return startSCRAM();
  }
  if (auto* next = std::get_if<AuthenticationSASLContinue>(&msg)) {
    backend.SetAuthType(kAuthSASLContinue);
    return continueSCRAM(msg, next->Data);
  }
  if (auto* final = std::get_if<AuthenticationSASLFinal>(&msg)) return finishSCRAM(final->Data);
  return AuthOutcome{msg, std::nullopt};
}

Result<AuthOutcome> Proxy::startSCRAM() {
  std::string first = clientFirstMessage(newClientNonce());
  saslClient = std::make_unique<ScramClient>();
  if (auto st = saslClient->setFirstClientFirstMessage(first); !st)
    log::error("Failed to set first client first message", st.error());
  if (auto st = frontend.Send(SASLInitialResponse{kMechanism, first}); !st)
    log::error("Failed to send first client first message", st.error());
  return AuthOutcome{};
}

Result<AuthOutcome> Proxy::continueSCRAM(const BackendMessage& msg, const std::string& serverFirst) {
  if (!saslClient) return AuthOutcome{std::nullopt, Error("received SASL continue without a SASL start")};
  if (auto st = saslClient->recvServerFirstMessage(serverFirst); !st) {
    log::error("An error occurred in proxy.Parse.saslClient.recvServerFirstMessage", st.error());
    return AuthOutcome{msg, std::nullopt};
  }
  auto final = saslClient->clientFinalMessageDsCreds(password);
  if (!final) return fail(final.error());
  if (auto st = frontend.Send(SASLResponse{std::move(*final)}); !st) return fail(st.error());
  return AuthOutcome{};
}

Result<AuthOutcome> Proxy::finishSCRAM(const std::string& serverFinal) {
  if (!saslClient || saslClient->dsAuthMessage.empty())
    return AuthOutcome{std::nullopt, Error("received SASL final before the SCRAM exchange was answered")};
  if (auto st = saslClient->verifyServerFinalMessage(serverFinal); !st) {
    // The server says it failed; its ErrorResponse follows and reaches the client.
    if (serverFinal.starts_with("e=")) return fail(st.error());
    return AuthOutcome{std::nullopt, st.error()};
  }
  return AuthOutcome{};
}

}  // namespace ombrix::sidecars::postgres
