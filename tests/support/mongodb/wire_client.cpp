/*
 * Sends one request at a time and takes the next message read as its answer. Handshake and Command
 * build a wire message, push it out through SendRaw and unpack the reply read from the same
 * stream. Authenticate runs a SCRAM login as two Command calls. Replies are not matched to request
 * ids, so a reply left unread after SendRaw would be taken for the answer to the next request.
 */
#include "mongodb/wire_client.h"

#include "sidecars/common/scram_client.h"
#include "mongodb/conn_stream.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/password_digest.h"

namespace ombrix::sidecars::mongodb::testing {

// Both members share one stream. stream_ is declared before conn_, so it takes its copy before s
// is moved from.
WireClient::WireClient(std::shared_ptr<sidecars::Stream> s)
    : stream_(s), conn_(std::make_shared<ConnStream>(std::move(s))) {}

Result<std::unique_ptr<WireClient>> WireClient::Connect(const std::string& hostPort,
                                                        std::chrono::milliseconds readTimeout) {
  auto s = sidecars::Stream::Dial(hostPort, std::chrono::seconds(5));
  if (!s) return fail(s.error());
  (*s)->SetReadTimeout(readTimeout);
  // The constructor is private, which std::make_unique could not reach.
  return std::unique_ptr<WireClient>(new WireClient(*s));
}

Bytes WireClient::HelloDocument(const std::string& appName) {
  DocBuilder d;
  bson_append_int32(d.get(), "ismaster", -1, 1);
  bson_append_bool(d.get(), "helloOk", -1, true);
  // A parent must not be appended to while a child document is open, so each begin is closed by
  // its end before the next sibling starts. That also lets sub serve twice.
  bson_t client, sub;
  bson_append_document_begin(d.get(), "client", -1, &client);
  if (!appName.empty()) {
    bson_append_document_begin(&client, "application", -1, &sub);
    bson_append_utf8(&sub, "name", -1, appName.c_str(), -1);
    bson_append_document_end(&client, &sub);
  }
  bson_append_document_begin(&client, "driver", -1, &sub);
  bson_append_utf8(&sub, "name", -1, "ombrix-wire-client", -1);
  bson_append_utf8(&sub, "version", -1, "1", -1);
  bson_append_document_end(&client, &sub);
  bson_append_document_end(d.get(), &client);
  return d.bytes();
}

Status WireClient::SendRaw(codec::ByteView bytes) {
  return stream_->WriteAll(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<Bytes> WireClient::Handshake(const Bytes& helloDocument) {
  codec::OpQuery q;
  q.reqID = nextRequestId_++;
  q.fullCollectionName = "admin.$cmd";
  // In OP_QUERY, -1 asks for a single document and leaves no cursor open.
  q.numberToReturn = -1;
  q.Query = helloDocument;
  if (auto st = SendRaw(q.Encode()); !st) return fail(st.error());
  auto reply = Read();
  if (!reply) return fail(reply.error());
  // A reply of another kind makes the cast null and ends as an error. The document is copied out
  // because r points into reply, which dies on return.
  const auto* r = dynamic_cast<const codec::OpReply*>(reply->Op.get());
  if (r == nullptr || r->Documents.empty()) return fail("handshake answered without a reply document");
  return r->Documents.front();
}

// Adds nothing to the document, so the caller must put "$db" in it. A server error is still a
// successful result here: the body comes back whatever its "ok" field says.
Result<Bytes> WireClient::Command(const Bytes& document) {
  codec::OpMsg m;
  m.reqID = nextRequestId_++;
  m.Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(document));
  if (auto st = SendRaw(m.Encode()); !st) return fail(st.error());
  auto reply = Read();
  if (!reply) return fail(reply.error());
  const auto* r = dynamic_cast<const codec::OpMsg*>(reply->Op.get());
  if (r != nullptr)
    for (const auto& s : r->Sections)
      if (const auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(s.get())) return single->Msg;
  return fail("command answered without a body");
}

Status WireClient::Authenticate(const std::string& user, const std::string& password) {
  auto scram = ScramClient::New("SCRAM-SHA-1", ScramCountRules::MongoDB);
  if (!scram) return fail(scram.error());
  auto nonce = newClientNonce();
  if (!nonce) return fail(nonce.error());
  std::string clientFirst = clientFirstMessage(user, *nonce);
  // The SCRAM proof covers the exact text of this message, so the same string is recorded here and
  // sent as the payload below.
  if (auto st = scram->setFirstClientFirstMessage(clientFirst); !st) return st;
  auto binary = [](bson_t* d, const char* key, const std::string& v) {
    bson_append_binary(d, key, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(v.data()),
                       static_cast<uint32_t>(v.size()));
  };
  DocBuilder start;
  bson_append_int32(start.get(), "saslStart", -1, 1);
  bson_append_utf8(start.get(), "mechanism", -1, "SCRAM-SHA-1", -1);
  binary(start.get(), "payload", clientFirst);
  bson_t options;
  bson_append_document_begin(start.get(), "options", -1, &options);
  // Lets the server finish with its answer to saslContinue. Without it the server may expect one
  // more empty round, and the check of "done" below would fail.
  bson_append_bool(&options, "skipEmptyExchange", -1, true);
  bson_append_document_end(start.get(), &options);
  bson_append_utf8(start.get(), "$db", -1, "admin", -1);
  auto first = Command(start.bytes());
  if (!first) return fail(first.error());
  auto id = lookupInt32(*first, "conversationId");
  auto serverFirst = lookupBinary(*first, "payload");
  // A refused saslStart arrives as an ordinary body without these fields, so its errmsg is
  // reported when there is one.
  if (!id || !serverFirst) return fail("authentication failed: " + lookupString(*first, "errmsg").value_or("no payload"));
  if (auto st = scram->recvServerFirstMessage(*serverFirst); !st) return st;
  // The proof is made from a text derived from mechanism, user and password, not from the password
  // as given.
  auto clientFinal = scram->clientFinalMessageDsCreds(codec::scramPasswordText("SCRAM-SHA-1", user, password));
  if (!clientFinal) return fail(clientFinal.error());
  DocBuilder next;
  bson_append_int32(next.get(), "saslContinue", -1, 1);
  bson_append_int32(next.get(), "conversationId", -1, *id);
  binary(next.get(), "payload", *clientFinal);
  bson_append_utf8(next.get(), "$db", -1, "admin", -1);
  auto final = Command(next.bytes());
  if (!final) return fail(final.error());
  // A missing "done" fails just like a false one.
  if (lookupBool(*final, "done") != std::optional<bool>(true)) return fail("authentication failed");
  auto serverFinal = lookupBinary(*final, "payload");
  // "done" is only the server's word; the signature shows that it holds the credentials for this
  // user too.
  if (!serverFinal || !scram->verifyServerFinalMessage(*serverFinal)) return fail("server signature mismatch");
  return {};
}

}  // namespace ombrix::sidecars::mongodb::testing
