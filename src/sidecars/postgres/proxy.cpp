/*
 * Carries one PostgreSQL client session to the Connector, logging in with the credentials that
 * come with the upstream connection, so the client is not asked for a password of its own outside
 * the debug modes. Run first settles the client's opening messages, dials the Connector through
 * connect, sends it the adjusted startup message and then runs two pumps, one per direction, until
 * either ends. The server pump answers authentication requests itself by queueing replies on the
 * Connector's writer. The pumps share the last authentication code, which decides how the client's
 * next 'p' message is read. The Connector's reader and writer exist only after connect succeeds,
 * so nothing may be queued for it earlier.
 */
#include "sidecars/postgres/proxy.h"

#include <openssl/crypto.h>

#include <charconv>
#include <functional>

#include "core/log.h"
#include "sidecars/common/async_relay.h"
#include "sidecars/common/both_ways.h"
#include "sidecars/common/deadline.h"
#include "sidecars/common/offload.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/postgres/codec/codec.h"
#include "sidecars/postgres/codec/message_io.h"
#include "sidecars/postgres/codec/message_json.h"
#include "sidecars/postgres/codec/wire_format.h"
#include "sidecars/postgres/md5_password.h"

namespace ombrix::sidecars::postgres {
namespace {

using namespace codec;

constexpr const char* kDeviceInfoParameter = "ombrix_device_info";
constexpr std::string_view kUserPrefix = "ombrix@";
constexpr const char* kMechanism = "SCRAM-SHA-256";

// A clean close between two messages ends a pump without an error.
Status endOf(const Error& e) { return isEOF(e) ? Status{} : fail(e); }

// The code is found at compile time: message types with a kAuthCode are authentication requests,
// and the rest give ~0u, which callers treat as "not one".
std::uint32_t authCodeOf(const BackendMessage& m) {
  return std::visit(
      [](const auto& x) -> std::uint32_t {
        if constexpr (requires { std::decay_t<decltype(x)>::kAuthCode; }) return std::decay_t<decltype(x)>::kAuthCode;
        else return ~0u;
      },
      m);
}

// AuthenticationOk is in the list although it still reaches the client: HandleBackendAuthMessages
// hands it back as the message to send on.
bool answeredByProxy(const BackendMessage& m) {
  return std::holds_alternative<AuthenticationOk>(m) || std::holds_alternative<AuthenticationCleartextPassword>(m) ||
         std::holds_alternative<AuthenticationMD5Password>(m) || std::holds_alternative<AuthenticationSASL>(m) ||
         std::holds_alternative<AuthenticationSASLContinue>(m) || std::holds_alternative<AuthenticationSASLFinal>(m);
}

// Query text, parameters and rows are the user's data: the info level shows only the type and
// the length word of what was relayed.
void logRelayedFrame(std::string_view text, std::string_view name, std::uint32_t length) {
  // Written for every message relayed at info: no format string, no allocation.
  thread_local std::string members;
  // Ten digits hold the largest 32-bit value, 4294967295, so to_chars cannot run out of room; it
  // writes no terminator, hence the append by end pointer.
  char digits[10];
  members.assign(R"("msg":{"Type":")").append(name).append(R"(","Length":)");
  members.append(digits, std::to_chars(digits, digits + sizeof digits, length).ptr).push_back('}');
  log::writeMembers(log::Level::Info, text, members);
}

template <class M>
void logRelayed(std::string_view text, const M& msg, std::uint32_t length) {
  // toJson is built only at debug level, since it puts message contents in the record.
  if (log::enabled(log::Level::Debug)) log::debug(text, {{"msg", toJson(msg)}});
  else if (log::enabled(log::Level::Info)) logRelayedFrame(text, messageName(msg), length);
}

// The frame exactly as it came: type byte, length word, body.
void appendFrame(std::string& out, const RawView& raw) {
  // The length word is not kept in RawView; the writer works it out again from the body, so a
  // 5-byte body gets the word 9.
  BodyWriter w(out);
  w.begin(raw.type);
  w.bytes(raw.body);
  (void)w.finish();
}

}  // namespace

// The reader is built on the member clientConn, because the parameter has been moved from by then.
// Members are initialised in declaration order, so clientConn must stay declared before clientIn
// and clientOut.
Proxy::Proxy(std::shared_ptr<AsyncStream> clientConn_, ConnectUpstream connect, QuitSignal quit_,
             ProxySettings settings_)
    : clientConn(std::move(clientConn_)),
      clientIn(*clientConn, settings_.limits),
      clientOut(*clientConn),
      connectUpstream(std::move(connect)),
      settings(std::move(settings_)),
      quit(std::move(quit_)) {}

Proxy::~Proxy() {
  // An ordinary memset just before destruction may be optimised away; OPENSSL_cleanse is not.
  if (!password.empty()) OPENSSL_cleanse(password.data(), password.size());
}

// Dials the Connector and readies its reader and writer. On failure the client is told why through
// refuse, and waits says which answer it is waiting for at that moment.
asio::awaitable<Status> Proxy::connect(ClientWaits waits) {
  auto upstream = co_await connectUpstream();
  if (!upstream) {
    // Tells Run that the client already has its answer, so Run ends the session with success
    // instead of reporting the failed status again.
    refused = true;
    co_await refuse(*clientConn, clientIn, clientOut, upstream.error().text(), waits);
    co_return fail(upstream.error());
  }
  // The stream must be stored first: the reader built next keeps a reference to it, not a share in
  // its ownership.
  connectorConn = std::move(upstream->conn);
  connectorIn.emplace(*connectorConn, settings.limits);
  connectorOut.emplace(*connectorConn);
  username = std::move(upstream->username);
  password = std::move(upstream->password);
  co_return Status{};
}

asio::awaitable<Status> Proxy::Run(bool linkedPortUseSmartRouting, std::string resourceName) {
  if (settings.debugConfig == kDebugTcpOnly) {
    // No message is interpreted in this mode, so neither the user name nor the authentication is
    // touched and the client logs in by itself.
    if (!co_await connect(ClientWaits::FirstMessage)) co_return Status{};
    log::info("Debug mode: tcp-only");
    // The session ends with the copies: when both sides are done, or when the stop closes them.
    (void)co_await relayBoth(*clientConn, *connectorConn);
    if (quit && quit()) log::info("Quit");
    co_return Status{};
  }

  log::info("Debug mode: " + settings.debugConfig);
  auto first = co_await handleStartup(linkedPortUseSmartRouting, resourceName);
  // Tested before the result, since a refused connection also comes back as a failed startup.
  if (refused) co_return Status{};
  if (!first) {
    if (isEOF(first.error())) {
      log::debug("EOF in handleStartup");
      co_return Status{};
    }
    log::error("Error in handleStartup", first.error());
    co_return fail(first.error());
  }
  // In both remaining modes the final startup message is still unsent when handleStartup returns;
  // the pumps start only once it has left.
  Status sent = queueConnector(*first);
  if (sent) sent = co_await connectorOut->Flush();
  if (!sent) {
    log::error("Error in frontend.send", sent.error());
    co_return sent;
  }

  // Whichever direction ends first ends the other: closing both wakes the one still reading.
  std::function<void(const Status&)> closeBoth = [this](const Status&) {
    clientConn->Close();
    connectorConn->Close();
  };
  Status result = co_await bothWays(readClientConn(), readConnectorConn(), std::move(closeBoth));
  // Stopping the session breaks reads that are under way, so an error seen after a quit is dropped
  // and the session counts as ended normally.
  if (quit && quit()) {
    log::info("Quit");
    result = {};
  }
  co_return result;
}

// A first message has no type byte, hence the untyped read. The body is a view into the read
// buffer and is decoded before anything else is read.
asio::awaitable<Result<FrontendMessage>> Proxy::receiveStartupMessage() {
  auto body = co_await clientIn.NextUntyped();
  if (!body) co_return fail(body.error());
  co_return decodeStartup(*body);
}

// Reads first messages until one is fit to send to the Connector, and returns it adjusted but
// unsent. Encryption requests are dealt with inside the loop and never returned.
asio::awaitable<Result<FrontendMessage>> Proxy::handleStartup(bool linkedPortUseSmartRouting,
                                                              const std::string& resourceName) {
  // One limit for all of the client's first messages: a client that trickles them in or sends
  // encryption requests forever is not waited for.
  std::optional<Deadline> firstMessages(std::in_place, *clientConn, settings.startupWait);
  for (;;) {
    auto msg = co_await receiveStartupMessage();
    if (!msg) {
      // End of input is returned without added context so that Run can recognise a client that
      // simply left.
      if (isEOF(msg.error())) co_return fail(msg.error());
      co_return fail("error receiving startup message", msg.error());
    }
    bool encryption = std::holds_alternative<SSLRequest>(*msg) || std::holds_alternative<GSSEncRequest>(*msg);

    if (settings.debugConfig == kDebugWireInterpretOnly) {
      log::info("Incoming startup message", {{"msg", toJson(*msg)}});
      // A client may send several encryption requests before its startup message; the connection
      // made for the first one serves the later ones too.
      if (!connectorConn) {
        // The time limit is on the client, so it is lifted while the Connector is being dialled.
        firstMessages.reset();
        if (auto st = co_await connect(encryption ? ClientWaits::EncryptionAnswer : ClientWaits::StartupAnswer); !st)
          co_return fail(st.error());
      }
      if (encryption) {
        // The Connector answers with one bare byte; pass it back and read the client's next first message.
        if (auto st = co_await relayEncryptionRequest(*msg); !st) co_return fail(st.error());
        // The client gets a full startupWait again, as the time so far went partly to the
        // Connector.
        firstMessages.emplace(*clientConn, settings.startupWait);
        continue;
      }
      co_return msg;
    }

    // The loop goes on under the same deadline: an SSLRequest, a GSSEncRequest and the
    // StartupMessage must all arrive within one startupWait.
    if (std::holds_alternative<SSLRequest>(*msg)) {
      if (auto st = co_await sendRawClient('N'); !st) co_return fail("error denying SSL request", st.error());
      continue;
    }
    // The local hop cannot offer GSS encryption either; the client falls back as it does for "N" to SSL.
    if (std::holds_alternative<GSSEncRequest>(*msg)) {
      if (auto st = co_await sendRawClient('N'); !st) co_return fail("error denying GSS encryption request", st.error());
      continue;
    }
    firstMessages.reset();
    if (auto st = co_await connect(ClientWaits::StartupAnswer); !st) co_return fail(st.error());
    auto* startup = std::get_if<StartupMessage>(&*msg);
    // What is left here is a CancelRequest; it has no parameters to rewrite and goes to the
    // Connector as it came.
    if (!startup) co_return msg;

    auto out = HandleStartupMessage(*startup);
    if (!out) {
      log::error("An error occurred in p.HandleStartupMessage", out.error());
      co_return fail(out.error());
    }
    if (tlsModeOf(settings.tlsConfig) == TlsMode::Verify) {
      if (auto st = co_await signDeviceInfo(*out); !st) co_return fail(st.error());
    }
    if (linkedPortUseSmartRouting) {
      if (const std::string* db = out->get("database")) {
        // With database "sales" and resource "pg1" the Connector is asked for "sales@pg1".
        std::string routed = *db + "@" + resourceName;
        log::info("Sidecar is using smart routing. Setting database to " + routed);
        out->set("database", std::move(routed));
      } else {
        // The startup message still goes out, without a routed database.
        log::error("Sidecar is using smart routing but database parameter is not set");
      }
    }
    co_return FrontendMessage(std::move(*out));
  }
}

// Adds the device information and its signature to the startup message; any failure ends the
// startup. The lambdas refer to locals of this coroutine, which stay alive while it is suspended
// in offload.
asio::awaitable<Status> Proxy::signDeviceInfo(StartupMessage& out) {
  auto& device = settings.deviceInfoClient;
  if (!device) co_return fail("no device information client");
  // The key store and the signing may block: they run off the event loop.
  auto readInfo = [&device] { return device->GetDeviceInfo(); };
  auto info = co_await offload(readInfo);
  if (!info) {
    log::error("An error occurred in p.GetDeviceInfo", info.error());
    co_return fail(info.error());
  }
  auto sign = [&device, &info] { return device->SignMessage(*info); };
  auto signature = co_await offload(sign);
  if (!signature) {
    log::error("An error occurred in p.SignMessage", signature.error());
    co_return fail(signature.error());
  }
  // set replaces an existing value, so a parameter of this name sent by the client does not get
  // through.
  out.set(kDeviceInfoParameter, *info + ":" + *signature);
  log::debug("Startup message with device info", {{kDeviceInfoParameter, *out.get(kDeviceInfoParameter)}});
  co_return Status{};
}

// Used in wire-interpret mode only. The answer has no type byte or length, so it must be taken
// with NextByte before any typed read from the Connector.
asio::awaitable<Status> Proxy::relayEncryptionRequest(const FrontendMessage& request) {
  Status sent = queueConnector(request);
  if (sent) sent = co_await connectorOut->Flush();
  if (!sent) co_return fail("error relaying encryption request", sent.error());
  auto answer = co_await connectorIn->NextByte();
  if (!answer) co_return fail("error receiving encryption answer", answer.error());
  if (auto st = co_await sendRawClient(*answer); !st) co_return fail("error relaying encryption answer", st.error());
  // The byte is relayed before this test, so the client sees the real answer. After anything but
  // 'N' the bytes that follow would not be plain messages, and the session ends.
  if (*answer != 'N') co_return fail("the remote server accepted encryption, which this debug mode cannot interpret");
  co_return Status{};
}

// Copies the client's parameters in their order and puts the upstream user name in place of the
// client's. It changes the username member, so a second call with a prefixed user would add the
// suffix twice.
Result<StartupMessage> Proxy::HandleStartupMessage(const StartupMessage& msg) {
  log::info("Incoming startup message", {{"msg", toJson(FrontendMessage(msg))}, {"msg.Parameters", parametersJson(msg)}});
  const std::string* user = msg.get("user");
  std::string u = user ? *user : std::string();
  // With upstream name "svc", a client user "ombrix@alice" gives "svc@alice"; a user without the
  // prefix leaves "svc". The MD5 answer later hashes this same name, as the server expects.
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

// Past the handshake the proxy only passes messages on: a frame whose type is known leaves as
// it came, decoded only for a debug record. What it must act on (the server's authentication
// requests) and unknown types are decoded as before.
asio::awaitable<Status> Proxy::readClientConn() {
  constexpr std::string_view kText = "Received message from client";
  for (;;) {
    // raw is a view into the read buffer and is valid until the next call, so each pass copies the
    // frame out before reading again.
    auto raw = co_await clientIn.Next();
    if (!raw) co_return endOf(raw.error());
    const char* name = frontendName(raw->type, clientAuthType);
    // An unknown type has no name and must go through the decoder, whose error ends the pump.
    if (!name || log::enabled(log::Level::Debug)) {
      auto msg = decodeFrontend(raw->type, raw->body, clientAuthType);
      if (!msg) co_return fail(msg.error());
      logRelayed(kText, *msg, static_cast<std::uint32_t>(raw->body.size() + 4));
    } else if (log::enabled(log::Level::Info)) {
      logRelayedFrame(kText, name, static_cast<std::uint32_t>(raw->body.size() + 4));
    }
    // The server pump queues its authentication answers in this same buffer; each side appends a
    // whole message without suspending, so messages do not mix.
    appendFrame(connectorOut->Pending(), *raw);
    // Messages that arrived together leave together.
    if (auto st = co_await connectorOut->Commit(!clientIn.HasBufferedMessage()); !st) co_return st;
  }
}

asio::awaitable<Status> Proxy::readConnectorConn() {
  constexpr std::string_view kText = "Received message from server";
  for (;;) {
    auto raw = co_await connectorIn->Next();
    if (!raw) co_return endOf(raw.error());
    // While another whole message is buffered the flush is left to it, so a run of rows goes out
    // together and the last one sends them.
    bool flush = !connectorIn->HasBufferedMessage();
    const char* name = backendName(raw->type);
    // backendName gives null for 'R', which is how authentication requests reach
    // handleBackendMessage at every log level. At debug level all messages take this path and are
    // encoded anew by sendClient.
    if (!name || log::enabled(log::Level::Debug)) {
      auto msg = decodeBackend(raw->type, raw->body);
      if (!msg) co_return fail(msg.error());
      logRelayed(kText, *msg, static_cast<std::uint32_t>(raw->body.size() + 4));
      if (auto st = co_await handleBackendMessage(*msg, flush); !st) co_return st;
      continue;
    }
    if (log::enabled(log::Level::Info)) logRelayedFrame(kText, name, static_cast<std::uint32_t>(raw->body.size() + 4));
    appendFrame(clientOut.Pending(), *raw);
    if (auto st = co_await clientOut.Commit(flush); !st) co_return st;
  }
}

asio::awaitable<Status> Proxy::sendClient(const BackendMessage& m, bool flush) {
  if (auto st = encodeTo(clientOut.Pending(), m); !st) co_return st;
  co_return co_await clientOut.Commit(flush);
}

// For bytes outside any message; flushed at once because the client sends nothing more until it
// has the answer.
asio::awaitable<Status> Proxy::sendRawClient(char byte) {
  clientOut.Pending().push_back(byte);
  co_return co_await clientOut.Flush();
}

// Only queues: the caller must flush, and connect must have succeeded before.
Status Proxy::queueConnector(const FrontendMessage& m) { return encodeTo(connectorOut->Pending(), m); }

asio::awaitable<Status> Proxy::handleBackendMessage(const BackendMessage& msg, bool flush) {
  // Every authentication request tells how the client's next 'p' message reads, relayed or not.
  if (std::uint32_t code = authCodeOf(msg); code != ~0u) clientAuthType = code;
  // In wire-interpret mode the client answers the authentication requests itself, so they are
  // relayed like the rest.
  if (settings.debugConfig == kDebugWireInterpretOnly || !answeredByProxy(msg)) co_return co_await sendClient(msg, flush);

  auto outcome = HandleBackendAuthMessages(msg);
  // Its answers to the Connector leave now.
  if (auto st = co_await connectorOut->Flush(); !st) co_return st;
  if (!outcome) {
    log::error("An error occurred in p.HandleBackendAuthMessages", outcome.error());
    // This message gives the client nothing, but earlier ones may still be held back and no later
    // message is buffered to flush them.
    co_return flush ? co_await clientOut.Flush() : Status{};
  }
  // Ending this pump with an error makes Run close both connections.
  if (outcome->fatal) {
    log::error("An error occurred in p.HandleBackendAuthMessages", *outcome->fatal);
    co_return fail(*outcome->fatal);
  }
  if (outcome->toClient) co_return co_await sendClient(*outcome->toClient, flush);
  co_return flush ? co_await clientOut.Flush() : Status{};
}

// Queues the answer to one authentication request. An empty outcome means the client sees nothing,
// toClient is a message to pass on, and fatal ends the session; a failed Result is only logged by
// the caller.
Result<AuthOutcome> Proxy::HandleBackendAuthMessages(const BackendMessage& msg) {
  if (std::holds_alternative<AuthenticationOk>(msg)) {
    clientAuthType = kAuthOk;
    return AuthOutcome{msg, std::nullopt};
  }
  if (std::holds_alternative<AuthenticationCleartextPassword>(msg)) {
    if (auto st = queueConnector(PasswordMessage{password}); !st) return fail(st.error());
    return AuthOutcome{};
  }
  if (auto* md5 = std::get_if<AuthenticationMD5Password>(&msg)) {
    clientAuthType = kAuthMD5Password;
    if (auto st = queueConnector(PasswordMessage{computeMD5Password(username, password, md5->Salt)}); !st)
      return fail(st.error());
    return AuthOutcome{};
  }
  if (std::holds_alternative<AuthenticationSASL>(msg)) {
    clientAuthType = kAuthSASL;
    return startSCRAM();
  }
  if (auto* next = std::get_if<AuthenticationSASLContinue>(&msg)) {
    clientAuthType = kAuthSASLContinue;
    return continueSCRAM(msg, next->Data);
  }
  if (auto* final = std::get_if<AuthenticationSASLFinal>(&msg)) return finishSCRAM(final->Data);
  return AuthOutcome{msg, std::nullopt};
}

Result<AuthOutcome> Proxy::startSCRAM() {
  auto nonce = newClientNonce();
  if (!nonce) return fail(nonce.error());
  // The SCRAM user name is left empty because PostgreSQL takes the user from the startup message.
  std::string first = clientFirstMessage("", *nonce);
  auto scram = ScramClient::New(kMechanism, ScramCountRules::PostgreSQL);
  if (!scram) return fail(scram.error());
  saslClient = std::move(*scram);
  // The SCRAM proof covers this message, so the client object must hold exactly the bytes that are
  // sent.
  if (auto st = saslClient->setFirstClientFirstMessage(first); !st)
    log::error("Failed to set first client first message", st.error());
  if (auto st = queueConnector(SASLInitialResponse{kMechanism, first}); !st)
    log::error("Failed to send first client first message", st.error());
  return AuthOutcome{};
}

Result<AuthOutcome> Proxy::continueSCRAM(const BackendMessage& msg, const std::string& serverFirst) {
  if (!saslClient) return AuthOutcome{std::nullopt, Error("received SASL continue without a SASL start")};
  if (auto st = saslClient->recvServerFirstMessage(serverFirst); !st) {
    log::error("An error occurred in proxy.Parse.saslClient.recvServerFirstMessage", st.error());
    return AuthOutcome{msg, std::nullopt};
  }
  // The proof needs the server's nonce, salt and iteration count, so the server's first message
  // must have been taken in before.
  auto final = saslClient->clientFinalMessageDsCreds(password);
  if (!final) return fail(final.error());
  if (auto st = queueConnector(SASLResponse{std::move(*final)}); !st) return fail(st.error());
  return AuthOutcome{};
}

Result<AuthOutcome> Proxy::finishSCRAM(const std::string& serverFinal) {
  // An empty dsAuthMessage means no proof has been computed yet, so there is nothing to check the
  // server's signature against.
  if (!saslClient || saslClient->dsAuthMessage.empty())
    return AuthOutcome{std::nullopt, Error("received SASL final before the SCRAM exchange was answered")};
  if (auto st = saslClient->verifyServerFinalMessage(serverFinal); !st) {
    // The server says it failed; its ErrorResponse follows and reaches the client.
    if (serverFinal.starts_with("e=")) return fail(st.error());
    return AuthOutcome{std::nullopt, st.error()};
  }
  // The server has shown that it knows the password's verifier. The client took no part in the
  // exchange and is sent only the AuthenticationOk that follows.
  return AuthOutcome{};
}

}  // namespace ombrix::sidecars::postgres
