#include "sidecars/postgres/proxy.h"

#include <openssl/crypto.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "core/sigpipe_guard.h"
#include "sidecars/common/first_report.h"
#include "sidecars/common/relay.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/postgres/md5_password.h"
#include "sidecars/postgres/codec/message_json.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace codec;

constexpr const char* kDeviceInfoParameter = "ombrix_device_info";
constexpr std::string_view kUserPrefix = "ombrix@";
constexpr const char* kMechanism = "SCRAM-SHA-256";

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

// Query text, parameters and rows are the user's data: the info level shows only what was relayed.
template <class M>
void logRelayed(std::string_view text, const M& msg, std::uint32_t length) {
  if (log::enabled(log::Level::Debug)) log::debug(text, {{"msg", toJson(msg)}});
  else if (log::enabled(log::Level::Info)) log::info(text, {{"msg", summaryJson(msg, length)}});
}

}  // namespace

Proxy::Proxy(std::shared_ptr<Stream> clientConn_, std::shared_ptr<Stream> connectorConn_, std::string username_,
             std::string password_, QuitSignal quit_, std::string tlsConfig_, std::string debugConfig_,
             std::shared_ptr<device::DeviceTrustClient> deviceInfoClient_, Limits limits)
    : client(clientConn_, limits),
      connector(connectorConn_, limits),
      clientConn(std::move(clientConn_)),
      connectorConn(std::move(connectorConn_)),
      deviceInfoClient(std::move(deviceInfoClient_)),
      username(std::move(username_)),
      password(std::move(password_)),
      tlsConfig(std::move(tlsConfig_)),
      debugConfig(std::move(debugConfig_)),
      quit(std::move(quit_)) {}

Proxy::~Proxy() {
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

std::unique_ptr<Proxy> NewProxy(std::shared_ptr<Stream> clientConn, std::shared_ptr<Stream> connectorConn,
                                std::string username, std::string password, QuitSignal quit, std::string tlsConfig,
                                std::string debugConfig, std::shared_ptr<device::DeviceTrustClient> deviceInfoClient,
                                Limits limits) {
  return std::make_unique<Proxy>(std::move(clientConn), std::move(connectorConn), std::move(username),
                                 std::move(password), std::move(quit), std::move(tlsConfig), std::move(debugConfig),
                                 std::move(deviceInfoClient), limits);
}

Status Proxy::Run(bool linkedPortUseSmartRouting, const std::string& resourceName) {
  signals::SigpipeGuard sigpipeGuard;
  if (debugConfig == kDebugTcpOnly) {
    log::info("Debug mode: tcp-only");
    // The session ends with the copies: when both sides are done, or when the stop shuts them.
    (void)relayBoth(clientConn, connectorConn);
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
  if (auto st = connector.Send(*first); !st) {
    log::error("Error in frontend.send", st.error());
    return st;
  }

  FirstReport<Status> channel;
  std::thread clientPump, connectorPump;
  try {
    clientPump = std::thread([this, &channel] { channel.report(readClientConn()); });
    connectorPump = std::thread([this, &channel] { channel.report(readConnectorConn()); });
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
  clientConn->Shutdown();
  connectorConn->Shutdown();
  if (clientPump.joinable()) clientPump.join();
  if (connectorPump.joinable()) connectorPump.join();
  return result;
}

Result<FrontendMessage> Proxy::handleStartup(bool linkedPortUseSmartRouting, const std::string& resourceName) {
  for (;;) {
    auto msg = client.ReceiveStartupMessage();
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
      if (auto st = client.SendRaw("N"); !st) return fail("error denying SSL request", st.error());
      continue;
    }
    // The local hop cannot offer GSS encryption either; the client falls back as it does for "N" to SSL.
    if (std::holds_alternative<GSSEncRequest>(*msg)) {
      if (auto st = client.SendRaw("N"); !st) return fail("error denying GSS encryption request", st.error());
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
  if (auto st = connector.Send(request); !st) return fail("error relaying encryption request", st.error());
  auto answer = connector.ReceiveEncryptionAnswer();
  if (!answer) return fail("error receiving encryption answer", answer.error());
  if (auto st = client.SendRaw(std::string(1, *answer)); !st) return fail("error relaying encryption answer", st.error());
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
    auto msg = client.Receive();
    if (!msg) return endOf(msg.error());
    logRelayed("Received message from client", *msg, client.LastLength());
    // Messages that arrived together leave together.
    if (auto st = connector.Send(*msg, !client.HasBufferedMessage()); !st) return st;
  }
}

Status Proxy::readConnectorConn() {
  for (;;) {
    auto msg = connector.Receive();
    if (!msg) return endOf(msg.error());
    logRelayed("Received message from server", *msg, connector.LastLength());
    if (auto st = handleBackendMessage(*msg, !connector.HasBufferedMessage()); !st) return st;
  }
}

Status Proxy::handleBackendMessage(const BackendMessage& msg, bool flush) {
  // Every authentication request tells how the client's next 'p' message reads, relayed or not.
  if (std::uint32_t code = authCodeOf(msg); code != ~0u) client.SetAuthType(code);
  if (debugConfig == kDebugWireInterpretOnly || !answeredByProxy(msg)) return client.Send(msg, flush);

  auto outcome = HandleBackendAuthMessages(msg);
  if (!outcome) {
    log::error("An error occurred in p.HandleBackendAuthMessages", outcome.error());
    return flush ? client.Flush() : Status{};
  }
  if (outcome->fatal) {
    log::error("An error occurred in p.HandleBackendAuthMessages", *outcome->fatal);
    return fail(*outcome->fatal);
  }
  if (outcome->toClient) return client.Send(*outcome->toClient, flush);
  return flush ? client.Flush() : Status{};
}

Result<AuthOutcome> Proxy::HandleBackendAuthMessages(const BackendMessage& msg) {
  if (std::holds_alternative<AuthenticationOk>(msg)) {
    client.SetAuthType(kAuthOk);
    return AuthOutcome{msg, std::nullopt};
  }
  if (std::holds_alternative<AuthenticationCleartextPassword>(msg)) {
    if (auto st = connector.Send(PasswordMessage{password}); !st) return fail(st.error());
    return AuthOutcome{};
  }
  if (auto* md5 = std::get_if<AuthenticationMD5Password>(&msg)) {
    client.SetAuthType(kAuthMD5Password);
    if (auto st = connector.Send(PasswordMessage{computeMD5Password(username, password, md5->Salt)}); !st)
      return fail(st.error());
    return AuthOutcome{};
  }
  if (std::holds_alternative<AuthenticationSASL>(msg)) {
    client.SetAuthType(kAuthSASL);
    return startSCRAM();
  }
  if (auto* next = std::get_if<AuthenticationSASLContinue>(&msg)) {
    client.SetAuthType(kAuthSASLContinue);
    return continueSCRAM(msg, next->Data);
  }
  if (auto* final = std::get_if<AuthenticationSASLFinal>(&msg)) return finishSCRAM(final->Data);
  return AuthOutcome{msg, std::nullopt};
}

Result<AuthOutcome> Proxy::startSCRAM() {
  auto nonce = newClientNonce();
  if (!nonce) return fail(nonce.error());
  std::string first = clientFirstMessage("", *nonce);
  auto client = ScramClient::New(kMechanism, ScramCountRules::PostgreSQL);
  if (!client) return fail(client.error());
  saslClient = std::move(*client);
  if (auto st = saslClient->setFirstClientFirstMessage(first); !st)
    log::error("Failed to set first client first message", st.error());
  if (auto st = connector.Send(SASLInitialResponse{kMechanism, first}); !st)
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
  if (auto st = connector.Send(SASLResponse{std::move(*final)}); !st) return fail(st.error());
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
