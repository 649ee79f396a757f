/*
 * Acts as a small in-memory MongoDB server: each connection runs a loop that decodes an OP_QUERY
 * or OP_MSG, hands its document to one dispatcher and sends back the BSON document the handler
 * built. A connection keeps its login state in a local Session, while the session records and
 * stored collections are shared by all connections and guarded by mu_. A client has to finish a
 * SCRAM exchange, begun by saslStart or inside hello and completed by saslContinue, before insert
 * and find are accepted.
 */
#include "mongodb/fake_mongo.h"

#include <openssl/rand.h>

#include <chrono>
#include <optional>

#include "scram/scram_server.h"
#include "sidecars/mongodb/bson_doc.h"
#include "mongodb/conn_stream.h"
#include "sidecars/mongodb/codec/document.h"
#include "sidecars/mongodb/codec/mongo_conn.h"
#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/password_digest.h"

namespace ombrix::sidecars::mongodb::testing {

using codec::Bytes;
using codec::ByteView;

// Lives on serve's stack and belongs to one connection, so it is used without a lock. What tests
// can observe is copied to sessions_[index].
struct FakeMongo::Session {
  std::size_t index = 0;  // into sessions_
  bool greeted = false;
  bool authenticated = false;
  std::optional<ScramServer> scram;
  bool skipEmptyExchange = false;
  bool finalSent = false;  // the server-final-message went out; an empty step ends it
};

namespace {

// One id is enough because a session holds at most one SCRAM exchange at a time.
constexpr std::int32_t kConversationId = 1;

// A command failure is an ordinary reply with ok 0; the connection stays open and the next message
// is read as usual.
Bytes errorDoc(int code, const char* codeName, const std::string& message) {
  DocBuilder d;
  bson_append_double(d.get(), "ok", -1, 0);
  bson_append_utf8(d.get(), "errmsg", -1, message.c_str(), -1);
  bson_append_int32(d.get(), "code", -1, code);
  bson_append_utf8(d.get(), "codeName", -1, codeName, -1);
  return d.bytes();
}

Bytes okDoc() {
  DocBuilder d;
  bson_append_double(d.get(), "ok", -1, 1);
  return d.bytes();
}

void appendBinary(bson_t* doc, const char* key, std::string_view data) {
  bson_append_binary(doc, key, -1, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(data.data()),
                     static_cast<uint32_t>(data.size()));
}

// The first key of a command document is the command.
std::string firstKey(ByteView doc) {
  bson_t view;
  bson_iter_t it;
  // An unreadable or empty document gives an empty name, which the dispatcher answers with
  // CommandNotFound.
  if (!codec::viewDocument(doc, &view) || !bson_iter_init(&it, &view) || !bson_iter_next(&it)) return "";
  return bson_iter_key(&it);
}

// Brings the number types to one so they compare by value: int32 5, int64 5 and double 5.0 all
// match each other. Int64 values convert exactly up to 2^53.
std::optional<double> asNumber(const bson_iter_t* it) {
  if (BSON_ITER_HOLDS_INT32(it)) return bson_iter_int32(it);
  if (BSON_ITER_HOLDS_INT64(it)) return static_cast<double>(bson_iter_int64(it));
  if (BSON_ITER_HOLDS_DOUBLE(it)) return bson_iter_double(it);
  return std::nullopt;
}

// Equality of two values the way a plain { field: value } filter matches.
bool sameValue(const bson_iter_t* a, const bson_iter_t* b) {
  auto na = asNumber(a), nb = asNumber(b);
  if (na && nb) return *na == *nb;
  // At least one side is not a number here. Once the types agree, switching on va alone is enough
  // to pick the right union member in both.
  if (bson_iter_type(a) != bson_iter_type(b)) return false;
  bson_value_t va, vb;
  // bson_value_copy allocates for strings and the like, so both copies have to reach the destroy
  // calls below; do not return from inside the switch.
  bson_value_copy(bson_iter_value(const_cast<bson_iter_t*>(a)), &va);
  bson_value_copy(bson_iter_value(const_cast<bson_iter_t*>(b)), &vb);
  bool same = false;
  switch (va.value_type) {
    case BSON_TYPE_UTF8:
      same = std::string_view(va.value.v_utf8.str, va.value.v_utf8.len) ==
             std::string_view(vb.value.v_utf8.str, vb.value.v_utf8.len);
      break;
    case BSON_TYPE_BOOL:
      same = va.value.v_bool == vb.value.v_bool;
      break;
    case BSON_TYPE_OID:
      same = bson_oid_equal(&va.value.v_oid, &vb.value.v_oid);
      break;
    case BSON_TYPE_NULL:
      same = true;
      break;
    // Types not listed, such as dates, arrays and embedded documents, do not match even when
    // identical.
    default:
      same = false;
  }
  bson_value_destroy(&va);
  bson_value_destroy(&vb);
  return same;
}

// All filter fields must be present and equal, so an empty filter matches each document, and a
// missing field is a mismatch even against null. Keys are looked up literally at the top level:
// neither dotted paths nor operators such as $gt are interpreted.
bool matches(ByteView doc, const bson_t* filter) {
  bson_iter_t f;
  if (!bson_iter_init(&f, filter)) return false;
  while (bson_iter_next(&f)) {
    bson_t view;
    bson_iter_t d;
    if (!codec::viewDocument(doc, &view) || !bson_iter_init_find(&d, &view, bson_iter_key(&f)) || !sameValue(&d, &f))
      return false;
  }
  return true;
}

}  // namespace

Result<AuthMode> authModeFromName(std::string_view name) {
  if (name == "speculative") return AuthMode::Speculative;
  if (name == "explicit") return AuthMode::Explicit;
  if (name == "no-payload") return AuthMode::NoPayload;
  if (name == "bad-server-first") return AuthMode::BadServerFirst;
  return fail("unknown auth mode: " + std::string(name));
}

FakeMongo::FakeMongo(FakeMongoOptions options) : options_(std::move(options)) {}

FakeMongo::~FakeMongo() { Stop(); }

Result<std::unique_ptr<FakeMongo>> FakeMongo::Start(const std::string& listenAddress, FakeMongoOptions options) {
  std::unique_ptr<FakeMongo> fake(new FakeMongo(std::move(options)));
  unsigned char salt[16];
  if (RAND_bytes(salt, sizeof salt) != 1) return fail("no random bytes for a salt");
  // One salt serves all sessions of this instance. The length is passed because random bytes may
  // include zeros.
  fake->salt_.assign(reinterpret_cast<char*>(salt), sizeof salt);
  // Fail early on a mechanism the SCRAM server refuses.
  if (auto probe = ScramServer::New(fake->options_.mechanism, fake->options_.user, "", "s", 1); !probe)
    return fail(probe.error());
  // The handler keeps a bare pointer. It stays valid when the unique_ptr is moved to the caller,
  // since the object itself does not move, but the object must outlive its handlers; the
  // destructor therefore calls Stop.
  auto listener = TcpServer::Listen(
      listenAddress, "tcp", [f = fake.get()](std::shared_ptr<Stream> conn, sidecars::Session&) { f->serve(conn); },
      "Failed to accept connection");
  if (!listener) return fail(listener.error());
  fake->listener_ = std::move(*listener);
  return fake;
}

void FakeMongo::Stop() {
  if (listener_) listener_->Stop();
}

// Returns a copy taken under the lock, so a test may look while connections are still being
// served.
std::vector<SessionRecord> FakeMongo::Sessions() const {
  std::lock_guard lock(mu_);
  return sessions_;
}

// ns is the "database.collection" key that insert builds; an unknown one gives an empty list.
std::vector<Bytes> FakeMongo::Documents(const std::string& ns) const {
  std::lock_guard lock(mu_);
  auto it = collections_.find(ns);
  if (it == collections_.end()) return {};
  return {it->second.begin(), it->second.end()};
}

// Callers have released mu_ by the time they get here, so the callback may call Sessions() or
// Documents() without deadlock. Keep it so when adding events.
void FakeMongo::event(const std::string& line) {
  if (options_.onEvent) options_.onEvent(line);
}

// Sets both the local flag that the dispatcher checks and the shared record that tests read. The
// event comes last, so an observer reacting to it finds the record already updated.
void FakeMongo::markAuthenticated(Session& s) {
  s.authenticated = true;
  {
    std::lock_guard lock(mu_);
    sessions_[s.index].authenticated = true;
  }
  event("session " + std::to_string(s.index) + ": authenticated as " + options_.user);
}

void FakeMongo::serve(std::shared_ptr<Stream> conn) {
  Session s;
  {
    std::lock_guard lock(mu_);
    // The index is read and its slot added under one lock; otherwise two connections could claim
    // the same slot. Records are only appended, so the index stays valid.
    s.index = sessions_.size();
    sessions_.emplace_back();
  }
  codec::MongoConn mc(std::make_shared<ConnStream>(conn));
  for (;;) {
    auto msg = mc.ReadMessage();
    if (!msg) {
      // A plain EOF is a client leaving between messages, the normal end of a session, and raises
      // no event. Other read errors are reported before the connection is given up.
      if (msg.error().text() != "EOF") event("session " + std::to_string(s.index) + ": " + msg.error().text());
      return;
    }
    Bytes reply;
    if (auto* q = dynamic_cast<codec::OpQuery*>(msg->Op.get())) {
      std::string_view ns = q->fullCollectionName;
      // OP_QUERY names its database only through the collection: "admin.$cmd" gives "admin".
      // Without a dot, find returns npos and the whole name is taken.
      std::string db(ns.substr(0, ns.find('.')));
      codec::OpReply r;
      // The request's id goes into responseTo so that the client can pair the reply with its
      // request.
      r.responseTo = q->reqID;
      r.numReturned = 1;
      r.Documents.push_back(command(s, db, q->Query, {}));
      reply = r.Encode();
    } else if (auto* m = dynamic_cast<codec::OpMsg*>(msg->Op.get())) {
      const codec::OpMsgSectionSingle* body = nullptr;
      // Documents may travel in sections beside the command body, as drivers do for bulk inserts.
      // They are gathered from all such sections, in order, and handed on with the body.
      std::vector<Bytes> sequence;
      for (const auto& section : m->Sections) {
        if (auto* single = dynamic_cast<const codec::OpMsgSectionSingle*>(section.get())) body = single;
        else if (auto* seq = dynamic_cast<const codec::OpMsgSectionSequence*>(section.get()))
          sequence.insert(sequence.end(), seq->msgs.begin(), seq->msgs.end());
      }
      if (body == nullptr) return event("session " + std::to_string(s.index) + ": OP_MSG without a body");
      auto db = lookupString(body->Msg, "$db").value_or("admin");
      Bytes doc = command(s, db, body->Msg, sequence);
      // The sender set moreToCome and will not read a reply; sending one would be taken for the
      // answer to its next request. The command has already run, so its effects and its record
      // remain.
      if (m->flags & codec::kMsgMoreToCome) continue;
      codec::OpMsg r;
      r.responseTo = m->reqID;
      r.Sections.push_back(std::make_unique<codec::OpMsgSectionSingle>(std::move(doc)));
      reply = r.Encode();
    } else {
      return event("session " + std::to_string(s.index) + ": unsupported operation");
    }
    if (auto st = mc.Conn->WriteAll(reply); !st) return;
  }
}

Bytes FakeMongo::command(Session& s, std::string_view db, ByteView body, const std::vector<Bytes>& sequenceDocs) {
  std::string name = firstKey(body);
  {
    // Recorded before dispatch, so refused and unknown commands appear in the session's list too.
    std::lock_guard lock(mu_);
    sessions_[s.index].commands.push_back(name);
  }
  if (name == "hello" || name == "isMaster" || name == "ismaster") return hello(s, body, name);
  if (name == "ping" || name == "endSessions") return okDoc();
  if (name == "saslStart") return saslStart(s, body, true);
  if (name == "saslContinue") return saslContinue(s, body);
  if (name == "insert" || name == "find") {
    // Only the data commands are gated. The handshake and SASL commands have to work before login,
    // since login is made of them.
    if (!s.authenticated) return errorDoc(13, "Unauthorized", "command " + name + " requires authentication");
    return name == "insert" ? insert(db, body, sequenceDocs) : find(db, body);
  }
  return errorDoc(59, "CommandNotFound", "no such command: '" + name + "'");
}

Bytes FakeMongo::hello(Session& s, ByteView body, std::string_view name) {
  std::string tag = "session " + std::to_string(s.index) + ": ";
  // Only the first greeting on a connection sets the application name; later ones, such as a
  // driver's periodic checks, get a full reply but leave the record alone.
  if (!s.greeted) {
    s.greeted = true;
    auto app = lookupString(body, "client.application.name").value_or("");
    {
      std::lock_guard lock(mu_);
      sessions_[s.index].applicationName = app;
    }
    event(tag + "application name: " + app);
  }
  DocBuilder d;
  bson_t* r = d.get();
  bson_append_bool(r, "helloOk", -1, true);
  // The field follows the command's spelling: hello gets isWritablePrimary, both older forms get
  // ismaster.
  bson_append_bool(r, name == "hello" ? "isWritablePrimary" : "ismaster", -1, true);
  bson_append_int32(r, "maxBsonObjectSize", -1, 16 * 1024 * 1024);
  bson_append_int32(r, "maxMessageSizeBytes", -1, 48'000'000);
  bson_append_int32(r, "maxWriteBatchSize", -1, 100'000);
  bson_append_date_time(r, "localTime", -1,
                        std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
  bson_append_int32(r, "logicalSessionTimeoutMinutes", -1, 30);
  bson_append_int32(r, "connectionId", -1, static_cast<std::int32_t>(s.index + 1));
  bson_append_int32(r, "minWireVersion", -1, 0);
  bson_append_int32(r, "maxWireVersion", -1, 17);
  bson_append_bool(r, "readOnly", -1, false);

  auto mechsFor = lookupString(body, "saslSupportedMechs");
  // The client asks about "database.user"; for a configured user "app" only "admin.app" gets the
  // mechanism list. NoPayload mode leaves the list out even then.
  bool knownUser = mechsFor && *mechsFor == "admin." + options_.user;
  if (knownUser && options_.mode != AuthMode::NoPayload) {
    bson_t mechs;
    bson_append_array_begin(r, "saslSupportedMechs", -1, &mechs);
    bson_append_utf8(&mechs, "0", -1, options_.mechanism.c_str(), -1);
    bson_append_array_end(r, &mechs);
  }
  bson_iter_t it;
  bool hasOffer = false;
  {
    bson_t view;
    hasOffer = codec::viewDocument(body, &view) && bson_iter_init_find(&it, &view, "speculativeAuthenticate") &&
               BSON_ITER_HOLDS_DOCUMENT(&it);
  }
  // In Explicit and NoPayload modes the offer goes unanswered, which makes the client start over
  // with saslStart.
  if (hasOffer && (options_.mode == AuthMode::Speculative || options_.mode == AuthMode::BadServerFirst)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    std::optional<std::string> serverFirst;
    if (options_.mode == AuthMode::BadServerFirst) {
      // SCRAM requires this message to begin with the r= nonce, which is absent here, so a
      // conforming client must reject it. No ScramServer is created, so on a fresh connection a
      // client that carries on anyway gets ProtocolError.
      serverFirst = "s=c2FsdA==,i=4096";
    } else {
      Bytes startReply = saslStart(s, ByteView(data, len), false);
      // saslStart's error documents carry no conversationId. A refused offer is then simply left
      // out, and the greeting itself still succeeds with ok 1.
      if (lookupInt32(startReply, "conversationId")) serverFirst = lookupBinary(startReply, "payload");
    }
    if (serverFirst) {
      bson_t spec;
      bson_append_document_begin(r, "speculativeAuthenticate", -1, &spec);
      bson_append_int32(&spec, "conversationId", -1, kConversationId);
      bson_append_bool(&spec, "done", -1, false);
      appendBinary(&spec, "payload", *serverFirst);
      bson_append_document_end(r, &spec);
      event(tag + "speculative authentication answered");
    }
  }
  bson_append_double(r, "ok", -1, 1);
  return d.bytes();
}

// Begins an exchange, replacing an unfinished one. The explicitStart flag affects only the event:
// hello passes false and reports the speculative start itself.
Bytes FakeMongo::saslStart(Session& s, ByteView startDoc, bool explicitStart) {
  std::string tag = "session " + std::to_string(s.index) + ": ";
  auto mechanism = lookupString(startDoc, "mechanism");
  auto payload = lookupBinary(startDoc, "payload");
  if (!mechanism || !payload) return errorDoc(2, "BadValue", "saslStart needs a mechanism and a payload");
  if (*mechanism != options_.mechanism)
    return errorDoc(334, "MechanismUnavailable", "Received authentication for mechanism " + *mechanism +
                                                     " which is not enabled");
  auto scram =
      ScramServer::New(options_.mechanism, options_.user,
                       codec::scramPasswordText(options_.mechanism, options_.user, options_.password), salt_,
                       options_.iterations);
  if (!scram) return errorDoc(1, "InternalError", scram.error().text());
  s.scram.emplace(std::move(*scram));
  // Must be cleared for each new exchange: a leftover true would make saslContinue take the
  // client's proof for the closing empty step and accept it unchecked.
  s.finalSent = false;
  // When the option is absent the client expects one more round trip, so the default is false.
  s.skipEmptyExchange = lookupBool(startDoc, "options.skipEmptyExchange").value_or(false);
  auto serverFirst = s.scram->ServerFirstMessage(*payload);
  if (!serverFirst) {
    // Dropping the exchange makes a later saslContinue fail with ProtocolError instead of resuming
    // it.
    s.scram.reset();
    event(tag + "authentication failed: " + serverFirst.error().text());
    return errorDoc(18, "AuthenticationFailed", "Authentication failed.");
  }
  if (explicitStart) event(tag + "explicit authentication started");
  DocBuilder d;
  bson_append_int32(d.get(), "conversationId", -1, kConversationId);
  bson_append_bool(d.get(), "done", -1, false);
  appendBinary(d.get(), "payload", *serverFirst);
  bson_append_double(d.get(), "ok", -1, 1);
  return d.bytes();
}

// Takes one or two steps. With skipEmptyExchange the proof is answered with done true at once;
// without it the proof gets done false, and a second, empty step gets done true. The session
// counts as authenticated only when done is true.
Bytes FakeMongo::saslContinue(Session& s, ByteView body) {
  std::string tag = "session " + std::to_string(s.index) + ": ";
  auto id = lookupInt32(body, "conversationId");
  auto payload = lookupBinary(body, "payload");
  // An absent id is an empty optional, which compares unequal to the constant, so it is refused
  // like a wrong one.
  if (!s.scram || id != kConversationId || !payload)
    return errorDoc(17, "ProtocolError", "No SASL session state found");
  auto reply = [&](bool done, std::string_view data) {
    DocBuilder d;
    bson_append_int32(d.get(), "conversationId", -1, kConversationId);
    bson_append_bool(d.get(), "done", -1, done);
    appendBinary(d.get(), "payload", data);
    bson_append_double(d.get(), "ok", -1, 1);
    return d.bytes();
  };
  if (s.finalSent) {
    // The empty step a client sends when it did not ask to skip it.
    s.scram.reset();
    markAuthenticated(s);
    return reply(true, "");
  }
  // The client's proof is verified here; reaching the lines after the error branch means the
  // password matched.
  auto serverFinal = s.scram->ServerFinalMessage(*payload);
  if (!serverFinal) {
    s.scram.reset();
    event(tag + "authentication failed: " + serverFinal.error().text());
    return errorDoc(18, "AuthenticationFailed", "Authentication failed.");
  }
  if (!s.skipEmptyExchange) {
    s.finalSent = true;
    return reply(false, *serverFinal);
  }
  s.scram.reset();
  markAuthenticated(s);
  return reply(true, *serverFinal);
}

// Stores documents from the message's extra sections first, then those in the body's "documents"
// array. No _id is added or compared, so inserting the same document twice stores it twice.
Bytes FakeMongo::insert(std::string_view db, ByteView body, const std::vector<Bytes>& sequenceDocs) {
  std::string ns = std::string(db) + "." + lookupString(body, "insert").value_or("");
  std::vector<Bytes> docs = sequenceDocs;
  bson_t view;
  bson_iter_t it, child;
  if (codec::viewDocument(body, &view) && bson_iter_init_find(&it, &view, "documents") &&
      BSON_ITER_HOLDS_ARRAY(&it) && bson_iter_recurse(&it, &child)) {
    while (bson_iter_next(&child)) {
      // Array elements that are not documents are skipped and not counted in n.
      if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_document(&child, &len, &data);
      docs.emplace_back(data, data + len);
    }
  }
  {
    std::lock_guard lock(mu_);
    auto& coll = collections_[ns];
    // Moving out the elements leaves the size of docs unchanged, so n below still counts them.
    for (auto& d : docs) coll.push_back(std::move(d));
    // Zero means no limit. Otherwise the oldest go first: with a limit of 3, inserting four into
    // an empty collection keeps the last three, while n still reports 4.
    if (options_.maxStoredDocuments > 0)
      while (coll.size() > options_.maxStoredDocuments) coll.pop_front();
  }
  DocBuilder d;
  bson_append_int32(d.get(), "n", -1, static_cast<std::int32_t>(docs.size()));
  bson_append_double(d.get(), "ok", -1, 1);
  return d.bytes();
}

// Reads only the filter from the command; sort, limit, projection and batchSize have no effect,
// and matches come back in insertion order.
Bytes FakeMongo::find(std::string_view db, ByteView body) {
  std::string ns = std::string(db) + "." + lookupString(body, "find").value_or("");
  bson_t view, filter;
  // Starts as an empty filter, so a missing one, or one that is not a document, selects the whole
  // collection.
  bson_init(&filter);
  bson_iter_t it;
  if (codec::viewDocument(body, &view) && bson_iter_init_find(&it, &view, "filter") && BSON_ITER_HOLDS_DOCUMENT(&it)) {
    uint32_t len = 0;
    const uint8_t* data = nullptr;
    bson_iter_document(&it, &len, &data);
    bson_destroy(&filter);
    // The filter now borrows the bytes of body instead of copying them, so body has to stay alive
    // until the matching is done.
    bson_init_static(&filter, data, len);
  }
  DocBuilder d;
  bson_t cursor, batch;
  // libbson allows no appends to a parent while its child is open. The batch must be closed before
  // id and ns go into the cursor, and the cursor before ok goes into the reply.
  bson_append_document_begin(d.get(), "cursor", -1, &cursor);
  bson_append_array_begin(&cursor, "firstBatch", -1, &batch);
  {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    if (auto c = collections_.find(ns); c != collections_.end()) {
      for (const auto& doc : c->second) {
        if (!matches(doc, &filter)) continue;
        bson_t item;
        if (!bson_init_static(&item, doc.data(), doc.size())) continue;
        // BSON arrays use "0", "1", "2" as keys. Counting matches instead of stored documents
        // keeps the keys free of gaps.
        std::string key = std::to_string(n++);
        // Copies the document into the reply, so nothing refers to the collection once the lock is
        // released.
        bson_append_document(&batch, key.c_str(), -1, &item);
      }
    }
  }
  bson_destroy(&filter);
  bson_append_array_end(&cursor, &batch);
  // A zero cursor id tells the client that this batch is the last. All matches are in it, and the
  // dispatcher has no getMore to fetch others.
  bson_append_int64(&cursor, "id", -1, 0);
  bson_append_utf8(&cursor, "ns", -1, ns.c_str(), -1);
  bson_append_document_end(d.get(), &cursor);
  bson_append_double(d.get(), "ok", -1, 1);
  return d.bytes();
}

}  // namespace ombrix::sidecars::mongodb::testing
