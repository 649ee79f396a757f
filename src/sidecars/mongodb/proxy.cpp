#include "sidecars/mongodb/proxy.h"

#include <openssl/crypto.h>

#include <thread>

#include "core/log.h"
#include "sidecars/common/first_report.h"
#include "sidecars/mongodb/conn_stream.h"
#include "sidecars/mongodb/relay.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/password_digest.h"

namespace ombrix::sidecars::mongodb {
namespace {

constexpr const char* kNoPayload = "no payload found in the response";

// The first pump to fail reports.
using Reports = FirstReport<Error>;

void pump(ConnStream& from, ConnStream& to, std::size_t maxMessageLength, Reports& reports) {
  auto st = relayMessages(from, to, maxMessageLength);
  reports.report(st ? Error("EOF") : st.error());
}

bool appendBinary(bson_t* doc, const char* key, std::string_view data) {
  return bson_append_binary(doc, key, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<uint32_t>(data.size()));
}

}  // namespace

Proxy::Proxy(std::shared_ptr<sidecars::Stream> frontendConn, std::shared_ptr<sidecars::Stream> backendConn,
             std::string username, std::string password, std::function<bool()> quit, std::size_t maxMessageLength)
    : Proxy(std::make_shared<ConnStream>(frontendConn), std::make_shared<ConnStream>(backendConn), frontendConn,
            backendConn, std::move(username), std::move(password), std::move(quit), maxMessageLength) {}

Proxy::Proxy(std::shared_ptr<ConnStream> front, std::shared_ptr<sidecars::Stream> frontendConn,
             std::shared_ptr<sidecars::Stream> backendConn, std::string username, std::string password,
             std::function<bool()> quit, std::size_t maxMessageLength)
    : Proxy(std::move(front), std::make_shared<ConnStream>(backendConn), std::move(frontendConn), backendConn,
            std::move(username), std::move(password), std::move(quit), maxMessageLength) {}

Proxy::Proxy(std::shared_ptr<ConnStream> front, std::shared_ptr<ConnStream> back,
             std::shared_ptr<sidecars::Stream> frontendConn, std::shared_ptr<sidecars::Stream> backendConn,
             std::string username, std::string password, std::function<bool()> quit, std::size_t maxMessageLength)
    : frontend(front, maxMessageLength),
      backend(back, maxMessageLength),
      frontendConn(std::move(frontendConn)),
      backendConn(std::move(backendConn)),
      username(std::move(username)),
      password(std::move(password)),
      quit(std::move(quit)),
      frontendStream_(std::move(front)),
      backendStream_(std::move(back)),
      maxMessageLength_(maxMessageLength) {}

Status Proxy::Run(bool linkedPortUseSmartRouting, const std::string& resourceName,
                  std::optional<codec::Message> first) {
  auto authenticated = handleAuth(linkedPortUseSmartRouting, resourceName, std::move(first));
  // Not needed again in this session.
  OPENSSL_cleanse(password.data(), password.size());
  if (!authenticated) return authenticated;
  log::debug("Authenticated with remote server, relaying");
  Reports reports;
  std::thread fromServer([&] { pump(*backendStream_, *frontendStream_, maxMessageLength_, reports); });
  std::thread fromClient([&] { pump(*frontendStream_, *backendStream_, maxMessageLength_, reports); });
  Error report = *reports.wait();
  // The other pump is still blocked on its connection: wake it, remote side first.
  backendConn->Shutdown();
  frontendConn->Shutdown();
  fromServer.join();
  fromClient.join();
  // A stop shuts the connections down, which is what made a pump report.
  if (quit && quit()) {
    log::info("Quit");
    return {};
  }
  return fail(report);
}

Status Proxy::handleAuth(bool linkedPortUseSmartRouting, const std::string& resourceName,
                         std::optional<codec::Message> first) {
  if (!first) {
    auto read = frontend.ReadMessage();
    if (!read) return fail(read.error());
    first = std::move(*read);
  }
  codec::Message msg = std::move(*first);
  if (linkedPortUseSmartRouting) {
    auto routed = addSmartRoutingToMsg(std::move(msg), resourceName);
    if (!routed) return fail(routed.error());
    msg = std::move(*routed);
  }
  auto withSasl = addSaslStartToMsg(std::move(msg));
  if (!withSasl) return fail(withSasl.error());
  if (auto st = backend.Write(*withSasl); !st) return st;
  auto reply = backend.ReadMessage();
  if (!reply) return fail(reply.error());
  auto started = parseSaslStartResponse(*reply);
  if (!started) return fail(started.error());
  // The reply answers the client's own handshake, so it goes back as the Connector sent it.
  if (auto st = frontend.Write(*reply); !st) return st;

  std::int32_t conversationId = started->conversationId;
  if (started->explicitStartNeeded) {
    auto doc = createSaslStartDocument();
    if (!doc) return fail(doc.error());
    auto start = createMsg(*doc);
    if (!start) return fail(start.error());
    if (auto st = backend.Write(*start); !st) return st;
    auto startReply = backend.ReadMessage();
    if (!startReply) return fail(startReply.error());
    auto explicitStarted = parseSaslStartResponse(*startReply);
    if (!explicitStarted) return fail(explicitStarted.error());
    // Asked once more for a start instead of being given the server's first message.
    if (explicitStarted->explicitStartNeeded) return fail(kNoPayload);
    conversationId = explicitStarted->conversationId;
  }

  auto next = createMsg(CreateSaslContinueDocument(conversationId));
  if (!next) return fail(next.error());
  if (auto st = backend.Write(*next); !st) return st;
  auto final = backend.ReadMessage();
  if (!final) return fail(final.error());
  return parseSaslContinueResponse(*final);
}

Result<codec::Message> Proxy::addSmartRoutingToMsg(codec::Message msg, const std::string& resourceName) {
  auto* query = dynamic_cast<codec::OpQuery*>(msg.Op.get());
  if (query == nullptr) return msg;
  if (auto st = checkDocument(query->Query); !st) return fail("error unmarshalling query", st.error());
  auto routed = setStringAtPath(query->Query, {"client", "application", "name"}, "ombrix_resource_name=" + resourceName);
  if (!routed) return fail("error marshalling query", routed.error());
  query->Query = std::move(*routed);
  msg.Wm = query->Encode();
  return msg;
}

Result<codec::Message> Proxy::addSaslStartToMsg(codec::Message msg) {
  auto* query = dynamic_cast<codec::OpQuery*>(msg.Op.get());
  if (query == nullptr) return msg;
  if (auto st = checkDocument(query->Query); !st) return fail("error unmarshalling query", st.error());
  auto start = createSaslStartDocument();
  if (!start) return fail(start.error());
  std::string mechs = "admin." + username;
  DocBuilder extra;
  bson_t startDoc;
  if (!bson_init_static(&startDoc, start->data(), start->size()) ||
      !bson_append_utf8(extra.get(), "saslSupportedMechs", -1, mechs.data(), static_cast<int>(mechs.size())) ||
      !bson_append_document(extra.get(), "speculativeAuthenticate", -1, &startDoc))
    return fail("error marshalling query: document too large");
  auto added = appendFields(query->Query, extra.bytes());
  if (!added) return fail("error marshalling query", added.error());
  query->Query = std::move(*added);
  msg.Wm = query->Encode();
  return msg;
}

Result<SaslStartResult> Proxy::parseSaslStartResponse(const codec::Message& msg) {
  SaslStartResult out;
  auto serverFirst = [&](const std::string& payload) -> Result<SaslStartResult> {
    if (!saslClient) return fail("unexpected SCRAM payload: no authentication was started");
    if (auto st = saslClient->recvServerFirstMessage(payload); !st) return fail(st.error());
    return out;
  };
  if (const auto* reply = dynamic_cast<const codec::OpReply*>(msg.Op.get())) {
    for (const auto& doc : reply->Documents) {
      if (auto id = lookupInt32(doc, "speculativeAuthenticate.conversationId")) out.conversationId = *id;
      if (auto payload = lookupBinary(doc, "speculativeAuthenticate.payload")) return serverFirst(*payload);
      if (arrayHasString(doc, "saslSupportedMechs", kMechanism)) {
        out.explicitStartNeeded = true;
        return out;
      }
    }
  } else if (const auto* opMsg = dynamic_cast<const codec::OpMsg*>(msg.Op.get())) {
    for (const auto& section : opMsg->Sections) {
      const auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(section.get());
      if (single == nullptr) continue;
      if (auto id = lookupInt32(single->Msg, "conversationId")) out.conversationId = *id;
      if (auto payload = lookupBinary(single->Msg, "payload")) return serverFirst(*payload);
    }
  }
  return fail(kNoPayload);
}

Status Proxy::parseSaslContinueResponse(const codec::Message& msg) {
  if (const auto* opMsg = dynamic_cast<const codec::OpMsg*>(msg.Op.get())) {
    for (const auto& section : opMsg->Sections) {
      const auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(section.get());
      if (single != nullptr && lookupBool(single->Msg, "done") == std::optional<bool>(true)) return {};
    }
  }
  return fail("authenticating failed");
}

Result<Bytes> Proxy::createSaslStartDocument() {
  auto nonce = newClientNonce();
  if (!nonce) return fail(nonce.error());
  std::string clientFirst = clientFirstMessage(username, *nonce);
  auto client = ScramClient::New(kMechanism, ScramCountRules::MongoDB);
  if (!client) return fail("error in newScramClient", client.error());
  saslClient = std::move(*client);
  if (auto st = saslClient->setFirstClientFirstMessage(clientFirst); !st)
    return fail("error in setFirstClientFirstMessage", st.error());
  DocBuilder doc;
  bson_t options;
  bool ok = bson_append_int32(doc.get(), "saslStart", -1, 1) &&
            bson_append_utf8(doc.get(), "mechanism", -1, kMechanism, -1) &&
            appendBinary(doc.get(), "payload", clientFirst) &&
            bson_append_int32(doc.get(), "autoAuthorize", -1, 1) &&
            bson_append_document_begin(doc.get(), "options", -1, &options) &&
            bson_append_bool(&options, "skipEmptyExchange", -1, true) &&
            bson_append_document_end(doc.get(), &options) && bson_append_utf8(doc.get(), "$db", -1, "admin", -1);
  if (!ok) return fail("error marshalling sasl start document");
  return doc.bytes();
}

Bytes Proxy::CreateSaslContinueDocument(std::int32_t conversationId) {
  std::string clientFinal;
  if (saslClient)
    clientFinal =
        saslClient->clientFinalMessageDsCreds(codec::scramPasswordText(saslClient->mechanism, username, password))
            .value_or("");
  DocBuilder doc;
  bson_append_int32(doc.get(), "saslContinue", -1, 1);
  bson_append_int32(doc.get(), "conversationId", -1, conversationId);
  appendBinary(doc.get(), "payload", clientFinal);
  bson_append_utf8(doc.get(), "$db", -1, "admin", -1);
  return doc.bytes();
}

Result<codec::Message> Proxy::createMsg(const Bytes& document) {
  if (auto st = checkDocument(document); !st) return fail(st.error());
  auto op = std::make_unique<codec::OpMsg>();
  op->Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(document));
  Bytes wm = op->Encode();
  return codec::Message(std::move(wm), std::move(op));
}

}  // namespace ombrix::sidecars::mongodb
