/*
 * Runs the codec in both directions: sample messages are encoded, decoded and encoded again, while
 * literal byte strings pin the wire layout, so that a mistake made alike in reader and writer
 * can't cancel out. Further tests cover how the authentication type selects the 'p' message, the
 * error texts for malformed input, output left alone by a failed encode, and a log form that must
 * not show secrets. Messages are compared by variant index and by their encoded bytes.
 */
#include "sidecars/postgres/codec/codec.h"

#include <gtest/gtest.h>

#include "sidecars/postgres/codec/message_json.h"

namespace ombrix::sidecars::postgres::codec {
namespace {

// Strips the frame header: a type byte and four length bytes, or the length word alone for a first
// message. The length is not compared with what follows.
std::string body(std::string_view encoded, bool typed = true) { return std::string(encoded.substr(typed ? 5 : 4)); }

// The variant appears only in the return type, so callers have to name it.
template <class V>
std::vector<V> sampleMessages();

template <>
std::vector<FrontendMessage> sampleMessages() {
  StartupMessage startup;
  // The empty application_name shows that an empty value is not mistaken for the end of the list.
  startup.Parameters = {{"user", "alice"}, {"database", "db"}, {"application_name", ""}};
  return {startup,
          SSLRequest{},
          GSSEncRequest{},
          CancelRequest{42, std::string("\x01\x02\x03\x04", 4)},
          Bind{"p1", "s1", {0, 1}, {std::string("x"), std::nullopt, std::string("\0\1", 2)}, {1}},
          Close{'P', "p1"},
          CopyData{std::string("a\0b", 3)},
          CopyDone{},
          CopyFail{"stop"},
          Describe{'S', ""},
          Execute{"", 100},
          Flush{},
          FunctionCall{1598, {1}, {std::string("\0\0\0\1", 4), std::nullopt}, 1},
          Parse{"s1", "select $1", {23, 25}},
          Query{"select 1"},
          Sync{},
          Terminate{}};
}

// Edge cases are mixed in: a null beside an empty value in DataRow, a copy response without
// columns and an error field with an unfamiliar code.
template <>
std::vector<BackendMessage> sampleMessages() {
  ErrorResponse e;
  e.Fields = {{'S', "ERROR"}, {'C', "42P01"}, {'M', "relation does not exist"}, {'X', "unknown code kept"}};
  NoticeResponse n;
  n.Fields = {{'S', "NOTICE"}, {'M', "hello"}};
  RowDescription rd;
  // One column has a positive size and the other -1, so the signed members are tried with both
  // signs.
  rd.Fields = {{"id", 16384, 1, 23, 4, -1, 0}, {"name", 0, 0, 25, -1, -1, 1}};
  return {AuthenticationOk{},
          AuthenticationKerberosV5{},
          AuthenticationCleartextPassword{},
          AuthenticationMD5Password{{1, 2, 3, 4}},
          AuthenticationSCMCredential{},
          AuthenticationGSS{},
          AuthenticationGSSContinue{"tok"},
          AuthenticationSSPI{},
          AuthenticationSASL{{"SCRAM-SHA-256", "SCRAM-SHA-256-PLUS"}},
          AuthenticationSASLContinue{"r=abc,s=c2FsdA==,i=4096"},
          AuthenticationSASLFinal{"v=sig"},
          BackendKeyData{7, std::string("\0\0\1\2", 4)},
          BindComplete{},
          CloseComplete{},
          CommandComplete{"SELECT 1"},
          CopyInResponse{0, {0, 0}},
          CopyOutResponse{1, {1}},
          CopyBothResponse{0, {}},
          CopyData{"row"},
          CopyDone{},
          DataRow{{std::string("1"), std::nullopt, std::string()}},
          EmptyQueryResponse{},
          e,
          n,
          FunctionCallResponse{std::nullopt},
          NegotiateProtocolVersion{0, {"_pq_.x"}},
          NoData{},
          NotificationResponse{9, "chan", "payload"},
          ParameterDescription{{23}},
          ParameterStatus{"server_version", "15.0"},
          ParseComplete{},
          PortalSuspended{},
          ReadyForQuery{'T'},
          rd};
}

TEST(PgwireCodec, FrontendMessagesSurviveEncodeAndDecode) {
  for (auto& m : sampleMessages<FrontendMessage>()) {
    SCOPED_TRACE(std::string(messageName(m)));
    auto bytes = encode(m);
    ASSERT_TRUE(bytes.has_value());
    // Relies on the four messages without a type byte being the first alternatives of
    // FrontendMessage. Another type placed among them would be sent to the wrong decoder.
    bool untyped = m.index() < 4;
    // kAuthOk matters only to 'p' messages, and the samples contain none; they have a test of
    // their own.
    auto back = untyped ? decodeStartup(body(*bytes, false)) : decodeFrontend((*bytes)[0], body(*bytes), kAuthOk);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->index(), m.index());
    // Comparing the encoded bytes covers the fields without needing equality operators on the
    // messages.
    EXPECT_EQ(encode(*back).value(), *bytes);
    // What the relay names a frame it does not decode.
    if (!untyped) {
      EXPECT_EQ(std::string(frontendName((*bytes)[0], kAuthOk)), std::string(messageName(*back)));
    }
  }
  EXPECT_EQ(frontendName('!', kAuthOk), nullptr);
  EXPECT_EQ(std::string(frontendName('p', kAuthSASL)), "SASLInitialResponse");
}

TEST(PgwireCodec, BackendMessagesSurviveEncodeAndDecode) {
  for (auto& m : sampleMessages<BackendMessage>()) {
    SCOPED_TRACE(std::string(messageName(m)));
    auto bytes = encode(m);
    ASSERT_TRUE(bytes.has_value());
    auto back = decodeBackend((*bytes)[0], body(*bytes));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->index(), m.index());
    EXPECT_EQ(encode(*back).value(), *bytes);
    const char* name = backendName((*bytes)[0]);
    if ((*bytes)[0] == 'R') EXPECT_EQ(name, nullptr);  // only the body tells which request
    else EXPECT_EQ(std::string(name ? name : "(none)"), std::string(messageName(*back)));
  }
  EXPECT_EQ(backendName('!'), nullptr);
}

TEST(PgwireCodec, KnownBytes) {
  // The length 8 is the length word itself plus the 4-byte request code.
  EXPECT_EQ(encode(FrontendMessage(SSLRequest{})).value(), std::string("\x00\x00\x00\x08\x04\xD2\x16\x2F", 8));
  // 0x0c is 12: 4 for the length word, 4 for the code 5 and 4 for the salt. The type byte is not
  // counted, so the whole message has 13 bytes.
  EXPECT_EQ(encode(BackendMessage(AuthenticationMD5Password{{0xde, 0xad, 0xbe, 0xef}})).value(),
            std::string("R\x00\x00\x00\x0c\x00\x00\x00\x05\xde\xad\xbe\xef", 13));
  // 0x0d is 13: 4 for the length word, 8 characters and the closing zero.
  EXPECT_EQ(encode(FrontendMessage(Query{"select 1"})).value(), std::string("Q\x00\x00\x00\x0dselect 1\x00", 14));
  StartupMessage s;
  s.Parameters = {{"user", "u"}};
  // 0x10 is 16: 4 for the length word, 4 for version 3.0, 5 for "user" and 2 for "u" with their
  // zeros, and 1 for the empty key at the end.
  EXPECT_EQ(encode(FrontendMessage(s)).value(), std::string("\x00\x00\x00\x10\x00\x03\x00\x00user\x00u\x00\x00", 16));
}

TEST(PgwireCodec, PasswordTypeMessageReadsByAuthenticationType) {
  // One frame is read in several ways: split into mechanism and data after kAuthSASL, and as a raw
  // blob after kAuthSASLContinue and kAuthGSS, whose readers take any bytes.
  std::string sasl = encode(FrontendMessage(SASLInitialResponse{"SCRAM-SHA-256", std::string("n,,n=,r=x")})).value();
  // The expected index is taken from a default-built message, so the table doesn't depend on the
  // order of the alternatives.
  struct Case {
    std::uint32_t authType;
    std::size_t index;
  } cases[] = {
      {kAuthOk, FrontendMessage(PasswordMessage{}).index()},
      {kAuthMD5Password, FrontendMessage(PasswordMessage{}).index()},
      {kAuthSASL, FrontendMessage(SASLInitialResponse{}).index()},
      {kAuthSASLContinue, FrontendMessage(SASLResponse{}).index()},
      {kAuthGSS, FrontendMessage(GSSResponse{}).index()},
  };
  std::string password = encode(FrontendMessage(PasswordMessage{"secret"})).value();
  for (auto& c : cases) {
    SCOPED_TRACE(c.authType);
    // The password cases need their own frame: a password ends at its first zero, so the SASL body
    // would leave bytes over and be refused.
    const std::string& bytes = c.authType == kAuthOk || c.authType == kAuthMD5Password ? password : sasl;
    auto m = decodeFrontend('p', body(bytes), c.authType);
    ASSERT_TRUE(m.has_value()) << m.error().text();
    EXPECT_EQ(m->index(), c.index);
  }
  auto initial = std::get<SASLInitialResponse>(decodeFrontend('p', body(sasl), kAuthSASL).value());
  EXPECT_EQ(initial.AuthMechanism, "SCRAM-SHA-256");
  EXPECT_EQ(initial.Data, std::optional<std::string>("n,,n=,r=x"));
}

TEST(PgwireCodec, MalformedBodiesAreRejected) {
  // In the second Bind row the names and formats are empty and one value announces 0x7fffffff
  // bytes with none behind it. The DataRow row announces 5 bytes and has 2, and the RowDescription
  // row names a column but lacks its numbers.
  struct Case {
    char type;
    // Bodies with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero.
    std::string body;
    bool frontend;
    std::string error;
  } cases[] = {
      {'Q', "no terminator", true, "malformed Query message"},
      {'Q', std::string("a\0extra", 7), true, "malformed Query message"},
      {'S', "x", true, "malformed Sync message"},
      {'B', std::string("\0\0\xff\xff", 4), true, "malformed Bind message"},
      {'B', std::string("\0\0\0\0\0\1\x7f\xff\xff\xff", 10), true, "malformed Bind message"},
      {'?', "", true, "unknown frontend message type: ?"},
      {'\x01', "", false, "unknown backend message type: 0x01"},
      {'R', std::string("\0\0\0\x63", 4), false, "unknown authentication type: 99"},
      {'R', std::string("\0\0\0\5\1\2", 6), false, "malformed AuthenticationMD5Password message"},
      {'R', std::string("\0\0", 2), false, "malformed authentication message"},
      {'D', std::string("\0\1\0\0\0\5ab", 8), false, "malformed DataRow message"},
      {'E', std::string("SERROR\0", 7), false, "malformed ErrorResponse message"},
      {'Z', "", false, "malformed ReadyForQuery message"},
      {'T', std::string("\0\1id\0", 5), false, "malformed RowDescription message"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto err = c.frontend ? decodeFrontend(c.type, c.body, kAuthOk).error() : decodeBackend(c.type, c.body).error();
    // The whole text is compared, so the message name in it also shows which struct was chosen.
    EXPECT_EQ(err.text(), c.error);
  }
}

TEST(PgwireCodec, MalformedFirstMessagesAreRejected) {
  // 131072 is 0x00020000, version 2.0. The other rows lack the closing zero, carry a byte too
  // many, repeat a key, leave out the cancel key or are too short for the leading code.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {std::string("\0\2\0\0user\0u\0\0", 12), "unsupported startup message code: 131072"},
      {std::string("\0\3\0\0user\0u\0", 11), "malformed StartupMessage message"},
      {std::string("\0\3\0\0user\0u\0\0x", 13), "malformed StartupMessage message"},
      {std::string("\0\3\0\0user\0a\0user\0b\0\0", 19), "duplicate startup parameter: user"},
      {std::string("\x04\xd2\x16\x2f\0", 5), "malformed SSLRequest message"},
      {std::string("\x04\xd2\x16\x2e\0\0\0\1", 8), "malformed CancelRequest message"},
      {std::string("\0", 1), "malformed startup message"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(decodeStartup(c.body).error().text(), c.error);
  }
}

TEST(PgwireCodec, StartupWithoutParametersDecodes) {
  // The version and the closing zero alone: 5 bytes, the shortest body a StartupMessage can have.
  auto m = decodeStartup(std::string("\0\3\0\0\0", 5));
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(std::get<StartupMessage>(*m).Parameters.empty());
}

TEST(PgwireCodec, StringsWithNulCannotBeEncoded) {
  // Filled beforehand to show that a failed encode takes back its partial output and keeps what
  // was there.
  std::string out = "kept";
  StartupMessage s;
  // Written as it stands, this value would read back as database=db followed by a separate
  // parameter user=root.
  s.Parameters = {{"database", std::string("db\0user\0root", 12)}};
  EXPECT_FALSE(encodeTo(out, FrontendMessage(s)).has_value());
  EXPECT_FALSE(encodeTo(out, BackendMessage(CommandComplete{std::string("a\0b", 3)})).has_value());
  EXPECT_EQ(out, "kept");
}

TEST(PgwireCodec, ErrorFieldsWithoutValueAreLeftOut) {
  ErrorResponse e;
  e.Fields = {{'S', "ERROR"}, {'D', ""}, {'M', "m"}};
  auto back = std::get<ErrorResponse>(decodeBackend('E', body(encode(BackendMessage(e)).value())).value());
  // 'S' and 'M' remain. 'D' was dropped while encoding, so after decoding it is absent rather than
  // empty.
  ASSERT_EQ(back.Fields.size(), 2u);
  EXPECT_EQ(*back.field('M'), "m");
  EXPECT_EQ(back.field('D'), nullptr);
}

TEST(PgwireCodec, LogFormHidesSecrets) {
  // The same marker sits in each secret member, so a single search of the dump finds any of them
  // that shows.
  std::vector<FrontendMessage> frontend = {PasswordMessage{"hunter2"}, SASLInitialResponse{"SCRAM-SHA-256", "hunter2"},
                                           SASLResponse{"hunter2"}, GSSResponse{"hunter2"},
                                           CancelRequest{1, "hunter2"}};
  for (auto& m : frontend) EXPECT_EQ(toJson(m).dump().find("hunter2"), std::string::npos) << toJson(m).dump();
  std::vector<BackendMessage> backend = {AuthenticationSASLContinue{"hunter2"}, AuthenticationSASLFinal{"hunter2"},
                                         AuthenticationGSSContinue{"hunter2"}, BackendKeyData{1, "hunter2"}};
  for (auto& m : backend) EXPECT_EQ(toJson(m).dump().find("hunter2"), std::string::npos) << toJson(m).dump();
  // The password member is left out altogether, not masked, while the query text below is shown.
  EXPECT_EQ(toJson(FrontendMessage(PasswordMessage{"x"})).dump(), R"({"Type":"PasswordMessage"})");
  EXPECT_EQ(toJson(FrontendMessage(Query{"select 1"})).dump(), R"({"Type":"Query","String":"select 1"})");
  std::string shown = toJson(BackendMessage(CopyData{std::string(100000, 'x')}))["Data"];
  // Long data is cut to 4096 characters and followed by its full size, which keeps a large copy
  // from filling the log.
  EXPECT_EQ(shown, std::string(4096, 'x') + "... (100000 bytes)");
}

}  // namespace
}  // namespace ombrix::sidecars::postgres::codec
