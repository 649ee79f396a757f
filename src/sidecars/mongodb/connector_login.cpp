/*
 * Logs the proxy in to the Connector by SCRAM, starting inside the client's own OP_QUERY
 * handshake. Building a start document creates saslClient; the payload of the answer is fed to
 * that same saslClient, and the continue document is computed from it, so these steps must run in
 * that order on one object. Each new start replaces saslClient, so an answer to an earlier start
 * no longer fits. Steps that change a query re-encode it, which keeps the wire bytes in Wm equal
 * to the decoded operation.
 */
#include "sidecars/mongodb/connector_login.h"

#include <openssl/crypto.h>

#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/password_digest.h"

namespace ombrix::sidecars::mongodb {
namespace {

bool appendBinary(bson_t* doc, const char* key, std::string_view data) {
  return bson_append_binary(doc, key, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(data.data()),
                            static_cast<uint32_t>(data.size()));
}

}  // namespace

ConnectorLogin::ConnectorLogin(std::string username_, std::string password_)
    : username(std::move(username_)), password(std::move(password_)) {}

ConnectorLogin::~ConnectorLogin() { ForgetPassword(); }

void ConnectorLogin::ForgetPassword() {
  // The wipe comes before clear(), which resets the length but need not erase the characters.
  // CreateSaslContinueDocument reads the password, so this must run after it; a repeated call
  // finds size zero and wipes nothing.
  OPENSSL_cleanse(password.data(), password.size());
  password.clear();
}

Result<codec::Message> ConnectorLogin::addSmartRoutingToMsg(codec::Message msg, const std::string& resourceName) {
  auto* query = dynamic_cast<codec::OpQuery*>(msg.Op.get());
  if (query == nullptr) return msg;
  if (auto st = checkDocument(query->Query); !st) return fail("error unmarshalling query", st.error());
  // This replaces an existing value and adds no path: a query without client.application.name
  // keeps its document. For resource "mongo1" the name becomes "ombrix_resource_name=mongo1".
  auto routed = setStringAtPath(query->Query, {"client", "application", "name"}, "ombrix_resource_name=" + resourceName);
  if (!routed) return fail("error marshalling query", routed.error());
  query->Query = std::move(*routed);
  // The proxy sends Wm, not Op, so a changed Query reaches the Connector only through this new
  // encoding.
  msg.Wm = query->Encode();
  return msg;
}

Result<codec::Message> ConnectorLogin::addSaslStartToMsg(codec::Message msg) {
  auto* query = dynamic_cast<codec::OpQuery*>(msg.Op.get());
  // Returning here leaves saslClient unset, and parseSaslStartResponse then refuses a SCRAM
  // payload.
  if (query == nullptr) return msg;
  if (auto st = checkDocument(query->Query); !st) return fail("error unmarshalling query", st.error());
  auto start = createSaslStartDocument();
  if (!start) return fail(start.error());
  std::string mechs = "admin." + username;
  DocBuilder extra;
  bson_t startDoc;
  // bson_init_static makes a view without copying, so start must stay alive until the append has
  // copied its bytes into extra.
  if (!bson_init_static(&startDoc, start->data(), start->size()) ||
      !bson_append_utf8(extra.get(), "saslSupportedMechs", -1, mechs.data(), static_cast<int>(mechs.size())) ||
      !bson_append_document(extra.get(), "speculativeAuthenticate", -1, &startDoc))
    return fail("error marshalling query: document too large");
  // The fields go after the client's own because MongoDB takes the first key of a command document
  // as the command name.
  auto added = appendFields(query->Query, extra.bytes());
  if (!added) return fail("error marshalling query", added.error());
  query->Query = std::move(*added);
  msg.Wm = query->Encode();
  return msg;
}

Result<SaslStartResult> ConnectorLogin::parseSaslStartResponse(const codec::Message& msg) {
  SaslStartResult out;
  auto serverFirst = [&](const std::string& payload) -> Result<SaslStartResult> {
    if (!saslClient) return fail("unexpected SCRAM payload: no authentication was started");
    if (auto st = saslClient->recvServerFirstMessage(payload); !st) return fail(st.error());
    return out;
  };
  if (const auto* reply = dynamic_cast<const codec::OpReply*>(msg.Op.get())) {
    for (const auto& doc : reply->Documents) {
      // The id is read first because finding the payload returns at once; without an id it stays
      // -1.
      if (auto id = lookupInt32(doc, "speculativeAuthenticate.conversationId")) out.conversationId = *id;
      if (auto payload = lookupBinary(doc, "speculativeAuthenticate.payload")) return serverFirst(*payload);
      // Reached when this document has no payload: the Connector offers the mechanism but did not
      // start, so the caller must send saslStart itself.
      if (arrayHasString(doc, "saslSupportedMechs", kMechanism)) {
        out.explicitStartNeeded = true;
        return out;
      }
    }
  } else if (const auto* opMsg = dynamic_cast<const codec::OpMsg*>(msg.Op.get())) {
    for (const auto& section : opMsg->Sections) {
      const auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(section.get());
      if (single == nullptr) continue;
      // An explicit saslStart is answered at the top level of the body, not under
      // speculativeAuthenticate.
      if (auto id = lookupInt32(single->Msg, "conversationId")) out.conversationId = *id;
      if (auto payload = lookupBinary(single->Msg, "payload")) return serverFirst(*payload);
    }
  }
  return fail(kNoPayload);
}

Status ConnectorLogin::parseSaslContinueResponse(const codec::Message& msg) {
  if (const auto* opMsg = dynamic_cast<const codec::OpMsg*>(msg.Op.get())) {
    for (const auto& section : opMsg->Sections) {
      const auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(section.get());
      // The lookup is typed, so a numeric 1 in "done" does not count as success.
      if (single != nullptr && lookupBool(single->Msg, "done") == std::optional<bool>(true)) return {};
    }
  }
  return fail("authenticating failed");
}

Result<Bytes> ConnectorLogin::createSaslStartDocument() {
  auto nonce = newClientNonce();
  if (!nonce) return fail(nonce.error());
  std::string clientFirst = clientFirstMessage(username, *nonce);
  auto client = ScramClient::New(kMechanism, ScramCountRules::MongoDB);
  if (!client) return fail("error in newScramClient", client.error());
  saslClient = std::move(*client);
  // A user name that brings its own "r=" into the message, such as "bob r=x", fails here with
  // "invalid nonce".
  if (auto st = saslClient->setFirstClientFirstMessage(clientFirst); !st)
    return fail("error in setFirstClientFirstMessage", st.error());
  DocBuilder doc;
  bson_t options;
  // The chain stops at the first failed append, and options must be closed before "$db" can be
  // added to the outer document.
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

Bytes ConnectorLogin::CreateSaslContinueDocument(std::int32_t conversationId) {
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

Result<codec::Message> ConnectorLogin::createMsg(const Bytes& document) {
  if (auto st = checkDocument(document); !st) return fail(st.error());
  auto op = std::make_unique<codec::OpMsg>();
  op->Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(document));
  // Encoding needs op, so it happens before op is moved into the Message.
  Bytes wm = op->Encode();
  return codec::Message(std::move(wm), std::move(op));
}

}  // namespace ombrix::sidecars::mongodb
