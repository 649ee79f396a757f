/*
 * Tests the server side of a connection over real sockets against FakeMySql, whose state records
 * what the handlers saw and is read back under its mutex. Two kinds of client drive it. The
 * MariaDB client library, through connect, covers logins, queries and prepared statements as
 * drivers use them; RawClient writes packets by hand to check exact bytes and to send broken
 * input. Settings such as the password or the handshake deadline are put in place before the
 * client connects.
 */
#include "sidecars/mysql/server_conn.h"

#include <gtest/gtest.h>
#include <mysql.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "sidecars/mysql/codec/codec.h"
#include "mysql/fake_handlers.h"
#include "mysql/mariadb_client.h"
#include "mysql/blocking_packet_conn.h"
#include "mysql/mariadb_handles.h"
#include "sidecars/mysql/self_signed_cert.h"

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;
using testing::FakeMySql;
using testing::ResultHandle;
using testing::StatementHandle;

// The key is found once and shared by later calls, at 2,048 bits instead of the default 6,144,
// which shortens the search. Each call builds a new context, which takes its own references to the
// certificate and the key.
std::shared_ptr<SSL_CTX> selfSignedTls() {
  static auto cert = GenerateSelfSignedCert(2048);
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate(ctx.get(), cert->tls.certificate.get());
  SSL_CTX_use_PrivateKey(ctx.get(), cert->tls.privateKey.get());
  return ctx;
}

using testing::ClientOptions;

// Our client asks for multi-statements.
std::unique_ptr<testing::MariaDbConn> connect(int port, ClientOptions o = {}) {
  o.clientFlags = CAP_MULTI_STATEMENTS;
  return testing::connectMariaDb(port, o);
}

// Takes the whole current result off the connection, which must happen before another command is
// sent. A statement without a result set gives an empty list, the same as a set without rows, and
// an SQL NULL becomes the text "NULL".
std::vector<std::vector<std::string>> fetchAll(MYSQL* m) {
  std::vector<std::vector<std::string>> out;
  ResultHandle res(mysql_store_result(m));
  if (!res) return out;
  unsigned n = mysql_num_fields(res.get());
  while (MYSQL_ROW row = mysql_fetch_row(res.get())) {
    std::vector<std::string> r;
    for (unsigned i = 0; i < n; ++i) r.push_back(row[i] ? row[i] : "NULL");
    out.push_back(r);
  }
  return out;
}

TEST(ServerConn, AcceptsAnyUserWithAnEmptyPasswordAndRunsQueries) {
  FakeMySql server;
  auto c = connect(server.port(), {"alice", "", "d1", false, nullptr});
  ASSERT_TRUE(*c) << c->message;
  EXPECT_STREQ(mysql_get_server_info(c->m), "8.0.12");
  ASSERT_EQ(mysql_query(c->m, "select rows"), 0) << mysql_error(c->m);
  // The second row sets a NULL beside an empty string, which must stay apart.
  EXPECT_EQ(fetchAll(c->m), (std::vector<std::vector<std::string>>{{"1", "x"}, {"NULL", ""}}));
  ASSERT_EQ(mysql_query(c->m, "insert"), 0);
  EXPECT_EQ(mysql_affected_rows(c->m), 3u);
  EXPECT_EQ(mysql_insert_id(c->m), 42u);
  EXPECT_EQ(mysql_warning_count(c->m), 1u);
  EXPECT_STREQ(mysql_info(c->m), "Records: 3  Duplicates: 0  Warnings: 1");
  EXPECT_EQ(mysql_select_db(c->m, "d2"), 0);
  EXPECT_NE(mysql_select_db(c->m, "forbidden"), 0);
  EXPECT_EQ(mysql_errno(c->m), 1044u);
  EXPECT_EQ(mysql_ping(c->m), 0);
  std::lock_guard lock(server.state.mu);
  EXPECT_EQ(server.state.users, std::vector<std::string>{"alice"});
  // d1 comes from the login and d2 from the later switch; the refused "forbidden" leaves no entry.
  EXPECT_EQ(server.state.databases, (std::vector<std::string>{"d1", "d2"}));
}

// Each case gets a server of its own, so exactly one failure may be on record after a refused
// login. `accepted` is what the server wants and client.password what is sent: "pw" against "nope"
// must give 1045, access denied, while 0 stands for a login that succeeds.
TEST(ServerConn, PasswordsAndPlugins) {
  struct Case {
    const char* name;
    std::string accepted;  // the credential's password
    ClientOptions client;
    unsigned wantError;
  } cases[] = {
      {"empty, fast path", "", {}, 0},
      {"empty after switching from the native plugin", "", {"anyone", "", "", false, "mysql_native_password"}, 0},
      {"empty over TLS", "", {"anyone", "", "", true, nullptr}, 0},
      {"password sent, public-key exchange", "", {"anyone", "secret", "", false, nullptr}, 1045},
      {"password sent over TLS", "", {"anyone", "secret", "", true, nullptr}, 1045},
      {"matching password, scramble", "pw", {"anyone", "pw", "", false, nullptr}, 0},
      {"matching password after switch", "pw", {"anyone", "pw", "", false, "mysql_native_password"}, 0},
      {"wrong password", "pw", {"anyone", "nope", "", false, nullptr}, 1045},
      {"no password where one is needed", "pw", {}, 1045},
      {"unknown user", "", {"nobody", "", "", false, nullptr}, 1045},
  };
  for (auto& c : cases) {
    FakeMySql server(selfSignedTls());
    server.state.password = c.accepted;
    auto client = connect(server.port(), c.client);
    EXPECT_EQ(client->error, c.wantError) << c.name << ": " << client->message;
    if (c.wantError == 1045) {
      EXPECT_EQ(client->sqlstate, "28000") << c.name;
      std::string user = c.client.user;
      // The text tells whether a password was sent, not whether it was right: "nope" gives YES, an
      // empty one NO.
      std::string used = c.client.password.empty() ? "NO" : "YES";
      EXPECT_EQ(client->message, "Access denied for user '" + user + "'@'127.0.0.1' (using password: " + used + ")");
      std::lock_guard lock(server.state.mu);
      EXPECT_EQ(server.state.authFailures.size(), 1u) << c.name;
    }
    if (c.client.tls && *client) {
      EXPECT_NE(mysql_get_ssl_cipher(client->m), nullptr) << c.name;
    }
  }
}

// The credentials pass here and the error comes from the step after them, so the client must see
// 1043 with its own state and text, not 1045. The test does not clear onSuccessError before the
// second login, which names a forbidden database and is expected to get 1044.
TEST(ServerConn, ErrorsFromTheAuthSuccessHookReachTheClient) {
  FakeMySql server;
  server.state.onSuccessError = SqlError{1043, "08S01", "Failed to connect to database"};
  auto c = connect(server.port());
  EXPECT_EQ(c->error, 1043u);
  EXPECT_EQ(c->sqlstate, "08S01");
  EXPECT_EQ(c->message, "Failed to connect to database");
  auto d = connect(server.port(), {"anyone", "", "forbidden", false, nullptr});
  EXPECT_EQ(d->error, 1044u);
}

// mysql_next_result returns 0 when another result is ready, -1 when there is none and a positive
// value on an error. "multi" gives two rows, then a plain OK (no fields, 3 rows affected); "multi
// then fail" delivers its rows first and error 1146 in place of the second result.
TEST(ServerConn, MultipleResultsErrorsFieldListsAndUnsupportedCommands) {
  FakeMySql server;
  auto c = connect(server.port());
  ASSERT_TRUE(*c) << c->message;
  ASSERT_EQ(mysql_query(c->m, "multi"), 0);
  EXPECT_EQ(fetchAll(c->m).size(), 2u);
  ASSERT_EQ(mysql_next_result(c->m), 0);
  EXPECT_EQ(mysql_field_count(c->m), 0u);
  EXPECT_EQ(mysql_affected_rows(c->m), 3u);
  EXPECT_EQ(mysql_next_result(c->m), -1);

  ASSERT_EQ(mysql_query(c->m, "multi then fail"), 0);
  EXPECT_EQ(fetchAll(c->m).size(), 2u);
  EXPECT_GT(mysql_next_result(c->m), 0);
  EXPECT_EQ(mysql_errno(c->m), 1146u);
  EXPECT_STREQ(mysql_sqlstate(c->m), "42S02");

  EXPECT_NE(mysql_query(c->m, "garbage"), 0);
  EXPECT_EQ(mysql_errno(c->m), 1064u);
  EXPECT_STREQ(mysql_error(c->m), "You have an error in your SQL syntax");

  {
    ResultHandle fields(mysql_list_fields(c->m, "t", "%"));
    ASSERT_NE(fields, nullptr) << mysql_error(c->m);
    ASSERT_EQ(mysql_num_fields(fields.get()), 2u);
    MYSQL_FIELD* f = mysql_fetch_fields(fields.get());
    EXPECT_STREQ(f[0].name, "a");
    EXPECT_STREQ(f[0].def, "7");
    EXPECT_STREQ(f[1].name, "b%");
  }
  EXPECT_EQ(mysql_list_fields(c->m, "missing", nullptr), nullptr);
  EXPECT_EQ(mysql_errno(c->m), 1146u);

  // The option travels as a command of its own, number 27, which is refused without ending the
  // session.
  EXPECT_NE(mysql_set_server_option(c->m, MYSQL_OPTION_MULTI_STATEMENTS_OFF), 0);
  EXPECT_EQ(mysql_errno(c->m), 1105u);
  EXPECT_STREQ(mysql_sqlstate(c->m), "HY000");
  EXPECT_STREQ(mysql_error(c->m), "command 27 not supported");
  (void)mysql_stat(c->m);  // COM_STATISTICS
  EXPECT_EQ(mysql_errno(c->m), 1105u);
  EXPECT_STREQ(mysql_error(c->m), "command 9 not supported");
  ASSERT_EQ(mysql_query(c->m, "select rows"), 0) << "the session goes on";
  EXPECT_EQ(fetchAll(c->m).size(), 2u);
}

// Binds for every parameter of the echo statement, and compares what comes back.
TEST(ServerConn, PreparedStatementsCarryEveryTypeBothWays) {
  // One set of parameters goes out, is checked as the handler got it, comes back as a result row
  // and is compared again. Indexes 0 to 18 mean the same column in b, r, len and nul throughout.
  FakeMySql server;
  auto c = connect(server.port());
  ASSERT_TRUE(*c) << c->message;
  StatementHandle stmt(mysql_stmt_init(c->m));
  MYSQL_STMT* s = stmt.get();
  std::string q = "ECHO";
  ASSERT_EQ(mysql_stmt_prepare(s, q.data(), q.size()), 0) << mysql_stmt_error(s);
  auto cols = testing::echoColumns();
  ASSERT_EQ(mysql_stmt_param_count(s), cols.size());
  ASSERT_EQ(mysql_stmt_field_count(s), cols.size());

  // Integers sit at the ends of their ranges, so a wrong sign or width shows at once: 255 read as
  // a signed byte would be -1.
  signed char ti = -128;
  unsigned char tu = 255;
  short si = -32768;
  int li = INT32_MIN;
  unsigned lu = UINT32_MAX;
  long long bi = INT64_MIN;
  unsigned long long bu = UINT64_MAX;
  float f = 1.5e-20f;
  double d = -1e300;
  MYSQL_TIME dt{}, dtt{}, ts{}, tm{};
  dt.year = 2024, dt.month = 2, dt.day = 29, dt.time_type = MYSQL_TIMESTAMP_DATE;
  dtt.year = 1999, dtt.month = 12, dtt.day = 31, dtt.hour = 23, dtt.minute = 59, dtt.second = 58;
  dtt.second_part = 123456, dtt.time_type = MYSQL_TIMESTAMP_DATETIME;
  ts.year = 2038, ts.month = 1, ts.day = 19, ts.hour = 3, ts.minute = 14, ts.second = 7, ts.time_type = MYSQL_TIMESTAMP_DATETIME;
  // 34 days and 22 hours are 34 * 24 + 22 = 838 hours: -838:59:59, the lowest TIME value MySQL
  // knows.
  tm.neg = 1, tm.day = 34, tm.hour = 22, tm.minute = 59, tm.second = 59, tm.time_type = MYSQL_TIMESTAMP_TIME;
  // The blob's length is given because it holds zero bytes. The accented letter in str takes two
  // bytes, so its size is 6.
  std::string dec = "-12345.678900", str = "h\xc3\xa9llo", blob("\x00\xff\x00zz", 5), vs;
  my_bool isNull = 1;
  // The entries start zeroed, so length and is_null are null unless set below. The client reads
  // the buffers at execute, not at bind, so they must stay alive and in place until then.
  std::vector<MYSQL_BIND> b(cols.size());
  auto bind = [&](int i, enum_field_types t, void* buf, unsigned long len = 0, bool isUnsigned = false) {
    b[i].buffer_type = t;
    b[i].buffer = buf;
    b[i].buffer_length = len;
    b[i].is_unsigned = isUnsigned;
  };
  unsigned long lens[3] = {dec.size(), str.size(), blob.size()};
  unsigned long vsLen = 0;
  bind(0, MYSQL_TYPE_TINY, &ti);
  bind(1, MYSQL_TYPE_TINY, &tu, 0, true);
  bind(2, MYSQL_TYPE_SHORT, &si);
  bind(3, MYSQL_TYPE_LONG, &li);
  bind(4, MYSQL_TYPE_LONG, &lu, 0, true);
  bind(5, MYSQL_TYPE_LONGLONG, &bi);
  bind(6, MYSQL_TYPE_LONGLONG, &bu, 0, true);
  bind(7, MYSQL_TYPE_FLOAT, &f);
  bind(8, MYSQL_TYPE_DOUBLE, &d);
  bind(9, MYSQL_TYPE_DATE, &dt);
  bind(10, MYSQL_TYPE_DATETIME, &dtt);
  bind(11, MYSQL_TYPE_TIMESTAMP, &ts);
  bind(12, MYSQL_TYPE_TIME, &tm);
  bind(13, MYSQL_TYPE_NEWDECIMAL, dec.data(), dec.size());
  b[13].length = &lens[0];
  bind(14, MYSQL_TYPE_STRING, str.data(), str.size());
  b[14].length = &lens[1];
  bind(15, MYSQL_TYPE_BLOB, blob.data(), blob.size());
  b[15].length = &lens[2];
  bind(16, MYSQL_TYPE_VAR_STRING, vs.data(), 0);
  // Length 0 without is_null sends an empty string, which is not the same as NULL.
  b[16].length = &vsLen;
  bind(17, MYSQL_TYPE_LONG, &li);
  b[17].is_null = &isNull;
  // No buffer: the value comes in pieces through mysql_stmt_send_long_data.
  bind(18, MYSQL_TYPE_BLOB, nullptr, 0);
  ASSERT_EQ(mysql_stmt_bind_param(s, b.data()), 0) << mysql_stmt_error(s);
  std::string longData(100000, 'q');
  // Two pieces, 60,000 and 40,000 bytes, which the server must join in this order before the
  // execute.
  ASSERT_EQ(mysql_stmt_send_long_data(s, 18, longData.data(), 60000), 0);
  ASSERT_EQ(mysql_stmt_send_long_data(s, 18, longData.data() + 60000, 40000), 0);
  ASSERT_EQ(mysql_stmt_execute(s), 0) << mysql_stmt_error(s);

  {
    std::lock_guard lock(server.state.mu);
    auto& a = server.state.lastArgs;
    ASSERT_EQ(a.size(), cols.size());
    // Narrow integers reach the handler widened to 64 bits with their sign kept, and a decimal
    // stays text, so its trailing zeros survive.
    EXPECT_EQ(a[0].value, Value{std::int64_t{-128}});
    EXPECT_EQ(a[6].value, Value{std::uint64_t{UINT64_MAX}});
    EXPECT_EQ(a[12].value, (Value{Duration{true, 34, 22, 59, 59, 0}}));
    EXPECT_EQ(a[13].value, Value{dec});
    EXPECT_EQ(a[13].type, TYPE_NEWDECIMAL);
    EXPECT_EQ(a[15].value, Value{blob});
    EXPECT_EQ(a[17].value, Value{Null{}});
    EXPECT_EQ(a[18].value, Value{longData});
  }

  // Read the row back into buffers of the same types.
  signed char oti;
  unsigned char otu;
  short osi;
  int oli;
  unsigned olu;
  long long obi;
  unsigned long long obu;
  float of;
  double od;
  MYSQL_TIME odt{}, odtt{}, ots{}, otm{};
  char odec[64], ostr[64], oblob[64], ovs[8];
  // Twice the 100,000 bytes expected, so nothing is cut off; len[18] tells how much was filled.
  std::string old(200000, '\0');
  std::vector<MYSQL_BIND> r(cols.size());
  std::vector<unsigned long> len(cols.size());
  std::vector<my_bool> nul(cols.size());
  auto out = [&](int i, enum_field_types t, void* buf, unsigned long size = 0) {
    r[i].buffer_type = t;
    r[i].buffer = buf;
    r[i].buffer_length = size;
    r[i].length = &len[i];
    r[i].is_null = &nul[i];
    r[i].is_unsigned = b[i].is_unsigned;
  };
  out(0, MYSQL_TYPE_TINY, &oti);
  out(1, MYSQL_TYPE_TINY, &otu);
  out(2, MYSQL_TYPE_SHORT, &osi);
  out(3, MYSQL_TYPE_LONG, &oli);
  out(4, MYSQL_TYPE_LONG, &olu);
  out(5, MYSQL_TYPE_LONGLONG, &obi);
  out(6, MYSQL_TYPE_LONGLONG, &obu);
  out(7, MYSQL_TYPE_FLOAT, &of);
  out(8, MYSQL_TYPE_DOUBLE, &od);
  out(9, MYSQL_TYPE_DATE, &odt);
  out(10, MYSQL_TYPE_DATETIME, &odtt);
  out(11, MYSQL_TYPE_TIMESTAMP, &ots);
  out(12, MYSQL_TYPE_TIME, &otm);
  out(13, MYSQL_TYPE_STRING, odec, sizeof odec);
  out(14, MYSQL_TYPE_STRING, ostr, sizeof ostr);
  out(15, MYSQL_TYPE_BLOB, oblob, sizeof oblob);
  out(16, MYSQL_TYPE_STRING, ovs, sizeof ovs);
  out(17, MYSQL_TYPE_LONG, &oli);
  out(18, MYSQL_TYPE_BLOB, old.data(), old.size());
  ASSERT_EQ(mysql_stmt_bind_result(s, r.data()), 0) << mysql_stmt_error(s);
  ASSERT_EQ(mysql_stmt_fetch(s), 0) << mysql_stmt_error(s);
  EXPECT_EQ(oti, ti);
  EXPECT_EQ(otu, tu);
  EXPECT_EQ(osi, si);
  EXPECT_EQ(olu, lu);
  EXPECT_EQ(obi, bi);
  EXPECT_EQ(obu, bu);
  EXPECT_EQ(of, f);
  EXPECT_EQ(od, d);
  // Leaves out neg and time_type; the sign matters only for the TIME value, which is checked on
  // its own.
  auto same = [](const MYSQL_TIME& a, const MYSQL_TIME& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.second == b.second && a.second_part == b.second_part;
  };
  EXPECT_TRUE(same(odt, dt));
  EXPECT_TRUE(same(odtt, dtt));
  EXPECT_TRUE(same(ots, ts));
  EXPECT_EQ(otm.neg, 1);
  // Counts all hours, so 34 days 22 hours and 838 plain hours both pass.
  EXPECT_EQ(otm.day * 24 + otm.hour, 838u);
  EXPECT_EQ(otm.minute, 59u);
  EXPECT_EQ(std::string(odec, len[13]), dec);
  EXPECT_EQ(std::string(ostr, len[14]), str);
  EXPECT_EQ(std::string(oblob, len[15]), blob);
  EXPECT_EQ(len[16], 0u);
  EXPECT_FALSE(nul[16]);
  EXPECT_TRUE(nul[17]);
  EXPECT_EQ(old.substr(0, len[18]), longData);
  EXPECT_EQ(mysql_stmt_fetch(s), MYSQL_NO_DATA);

  // Again with the bound types reused, after a reset that drops collected long data.
  ASSERT_EQ(mysql_stmt_send_long_data(s, 18, "zz", 2), 0);
  ASSERT_EQ(mysql_stmt_reset(s), 0) << mysql_stmt_error(s);
  // Had the reset kept the first piece, the argument would be "zzok".
  ASSERT_EQ(mysql_stmt_send_long_data(s, 18, "ok", 2), 0);
  // No new bind: the client still points at ti, so the next execute sends 5.
  ti = 5;
  ASSERT_EQ(mysql_stmt_execute(s), 0) << mysql_stmt_error(s);
  {
    std::lock_guard lock(server.state.mu);
    EXPECT_EQ(server.state.lastArgs[0].value, Value{std::int64_t{5}});
    EXPECT_EQ(server.state.lastArgs[18].value, Value{std::string("ok")});
  }
  stmt.reset();  // the one close the server counts

  {
    StatementHandle bad(mysql_stmt_init(c->m));
    q = "nonsense";
    EXPECT_NE(mysql_stmt_prepare(bad.get(), q.data(), q.size()), 0);
    EXPECT_EQ(mysql_stmt_errno(bad.get()), 1064u);
  }
  // A statement close has no answer. Commands of one session are handled in order, so once the
  // ping is answered the close has been counted; the failed prepare must not add another.
  EXPECT_EQ(mysql_ping(c->m), 0);
  std::lock_guard lock(server.state.mu);
  EXPECT_EQ(server.state.stmtCloses, 1);
}

// A client speaking the protocol by hand, to send what well-behaved drivers never do.
class RawClient {
 public:
  // Reads the greeting at once, since the server speaks first. The 10-second limit turns a missing
  // answer into a failed read instead of a hang.
  explicit RawClient(int port) {
    auto s = Stream::Dial("127.0.0.1:" + std::to_string(port), 2s);
    EXPECT_TRUE(s);
    stream = *s;
    stream->SetReadTimeout(10s);
    pc = std::make_unique<testing::BlockingPacketConn>(stream);
    auto g = pc->ReadPacket();
    EXPECT_TRUE(g);
    greeting = g.value_or("");
  }
  // The packet numbers run on from the greeting, so there is no reset as in send. The empty login
  // data is length-prefixed, as CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA asks; a first byte of 0 in the
  // answer means OK.
  std::string login(std::uint32_t caps) {
    std::string resp;
    Writer(resp).u32(caps).u32(1 << 24).u8(255).zeros(23).nulStr("raw").lenencStr("").nulStr(kCachingSha2Password);
    EXPECT_TRUE(pc->WritePacket(resp));
    EXPECT_TRUE(pc->Flush());
    return read();
  }
  void send(std::string_view payload) {
    pc->ResetSequence();
    EXPECT_TRUE(pc->WritePacket(payload));
    EXPECT_TRUE(pc->Flush());
  }
  std::string read() {
    auto p = pc->ReadPacket();
    return p ? *p : "<closed: " + p.error().text() + ">";
  }
  // For answers whose sequence number the packet reader would not expect: takes the 3-byte
  // little-endian length, skips the number and reads the payload. A header of 1b 00 00 05
  // announces 27 bytes.
  std::string readIgnoringSequence() {
    unsigned char hdr[4];
    if (!stream->ReadFull(reinterpret_cast<char*>(hdr), 4)) return "<closed>";
    std::string payload(hdr[0] | (hdr[1] << 8) | (hdr[2] << 16), '\0');
    if (!stream->ReadFull(payload.data(), payload.size())) return "<closed>";
    return payload;
  }
  // Swallows a byte if one arrives, so an expected answer has to be read first.
  bool closed() {
    char b;
    auto n = stream->ReadSome(&b, 1);
    return !n || *n == 0;
  }
  std::shared_ptr<Stream> stream;
  std::unique_ptr<testing::BlockingPacketConn> pc;
  std::string greeting;
};

constexpr std::uint32_t kCaps = CAP_PROTOCOL_41 | CAP_SECURE_CONNECTION | CAP_PLUGIN_AUTH |
                                CAP_PLUGIN_AUTH_LENENC_CLIENT_DATA | CAP_TRANSACTIONS;

// For 1043 (0x0413) the packet begins ff 13 04, then come '#', the five-character state and the
// text without a terminator.
std::string errPacket(std::uint16_t code, std::string_view state, std::string_view msg) {
  std::string out;
  Writer(out).u8(0xff).u16(code).u8('#').bytes(state).bytes(msg);
  return out;
}

TEST(ServerConn, GreetingAdvertisesTheServer) {
  FakeMySql server;
  RawClient c(server.port());
  Reader r(c.greeting);
  EXPECT_EQ(r.u8(), 10);
  EXPECT_EQ(r.nulStr(), "8.0.12");
  // Skipped: the connection id, then 8 scramble bytes with a closing zero.
  r.u32();
  r.bytes(9);
  auto capLow = r.u16();
  EXPECT_EQ(r.u8(), 255);  // utf8mb4_0900_ai_ci
  EXPECT_EQ(r.u16(), STATUS_AUTOCOMMIT);
  auto capHigh = r.u16();
  std::uint32_t caps = *capLow | (std::uint32_t{*capHigh} << 16);
  EXPECT_TRUE(caps & CAP_DEPRECATE_EOF);
  EXPECT_TRUE(caps & CAP_PLUGIN_AUTH);
  EXPECT_FALSE(caps & CAP_SSL) << "no TLS settings: no TLS offered";
  // The scramble's length with its final zero: 8 bytes above, 12 here and 1. Ten reserved bytes
  // stand before these last 13.
  EXPECT_EQ(r.u8(), 21);
  r.bytes(10 + 13);
  EXPECT_EQ(r.nulStr(), kCachingSha2Password);
}

TEST(ServerConn, AHandshakeAnswerThatTricklesInIsCutOffAtItsDeadline) {
  FakeMySql server;
  server.config.firstMessageWait = 500ms;
  RawClient c(server.port());
  // A response announced at 40 bytes, sent one byte at a time; each byte alone would reset a per-read limit.
  ASSERT_TRUE(c.stream->WriteAll(std::string_view("\x28\x00\x00\x01", 4)));
  std::atomic<bool> stop{false};
  // At most 30 bytes go out, over about 3 seconds, so the 40 are never complete, while the
  // server's limit is 500 ms. The client waits 2.5 seconds: a time-out of its own read means that
  // the server did not hang up, and another error or the end of the stream passes.
  std::thread trickle([&] {
    for (int i = 0; i < 30 && !stop && c.stream->WriteAll("x"); ++i) std::this_thread::sleep_for(100ms);
  });
  c.stream->SetReadTimeout(2500ms);
  char b;
  auto n = c.stream->ReadSome(&b, 1);
  stop = true;
  trickle.join();
  EXPECT_TRUE(!n ? n.error().text() != "i/o timeout" : *n == 0) << "the server still waits for the answer";
}

TEST(ServerConn, TextResultsEndWithEofOrOkAsTheClientAsked) {
  FakeMySql server;
  for (bool deprecateEof : {false, true}) {
    RawClient c(server.port());
    ASSERT_EQ(c.login(kCaps | (deprecateEof ? CAP_DEPRECATE_EOF : 0))[0], '\0');
    c.send("\x03select rows");
    EXPECT_EQ(c.read(), "\x02");
    // The literal is split after \x03, as the letters of "def" would otherwise be read as hex
    // digits.
    EXPECT_EQ(c.read().substr(0, 4), "\x03" "def");
    c.read();
    if (!deprecateEof) {
      EXPECT_EQ(c.read(), std::string("\xfe\x00\x00\x02\x00", 5));
    }
    EXPECT_EQ(c.read(), "\x01" "1\x01x");
    // 0xfb is NULL, 0x00 a string of length zero.
    EXPECT_EQ(c.read(), std::string("\xfb\x00", 2));
    // The newer ending is an OK packet under the 0xfe header: two zero counts, status 2 for
    // autocommit and no warnings, seven bytes in all. The older EOF puts the warnings before the
    // status.
    std::string end = deprecateEof ? std::string("\xfe\x00\x00\x02\x00\x00\x00", 7)
                                   : std::string("\xfe\x00\x00\x02\x00", 5);
    EXPECT_EQ(c.read(), end);
  }
}

TEST(ServerConn, BadInputGetsAnErrorOrAClosedSessionAndTheServerGoesOn) {
  FakeMySql server;
  {
    RawClient c(server.port());  // garbage instead of a handshake response
    c.pc->WritePacket("this is not a handshake");
    c.pc->Flush();
    EXPECT_EQ(c.read(), errPacket(1043, "08S01", "Bad handshake"));
    EXPECT_TRUE(c.closed());
  }
  {
    RawClient c(server.port());  // a handshake response far over what a login needs
    // The header announces 16,777,215 bytes and only 100,000 follow, so the answer must come
    // without the rest.
    c.stream->WriteAll(std::string("\xff\xff\xff\x01", 4) + std::string(100000, 'x'));
    EXPECT_EQ(c.readIgnoringSequence(), errPacket(1043, "08S01", "Bad handshake"));
    EXPECT_TRUE(c.closed());
  }
  {
    RawClient c(server.port());  // a response cut short
    std::string resp;
    Writer(resp).u32(kCaps).u32(0).u8(255).zeros(5);
    c.pc->WritePacket(resp);
    c.pc->Flush();
    EXPECT_EQ(c.read(), errPacket(1043, "08S01", "Bad handshake"));
  }
  {
    RawClient c(server.port());
    ASSERT_EQ(c.login(kCaps | CAP_DEPRECATE_EOF)[0], '\0');
    // 0x17 is execute, followed by the id 0x63 (99) in little-endian order, the flags and a count
    // of 1.
    c.send(std::string("\x17\x63\x00\x00\x00\x00\x01\x00\x00\x00", 10));  // statement 99 was never prepared
    EXPECT_EQ(c.read(), errPacket(1243, "HY000", "Unknown prepared statement handler (99) given to mysqld_stmt_execute"));
    c.send(std::string("\x1a\x63\x00\x00\x00", 5));
    EXPECT_EQ(c.read(), errPacket(1243, "HY000", "Unknown prepared statement handler (99) given to mysqld_stmt_reset"));
    c.send(std::string("\x19\x63\x00\x00\x00", 5));  // closing it needs no answer
    // Too short to hold a statement id. Had the close before it been answered, that packet would
    // turn up here in place of 1210.
    c.send(std::string("\x17\x01", 2));
    EXPECT_EQ(c.read(), errPacket(1210, "HY000", "Incorrect arguments to mysqld_stmt_execute"));
    c.send("\x1b\x00\x00");
    EXPECT_EQ(c.read(), errPacket(1105, "HY000", "command 27 not supported"));
    c.send("\xc8");
    EXPECT_EQ(c.read(), errPacket(1105, "HY000", "command 200 not supported"));
    c.send("\x0e");
    EXPECT_EQ(c.read()[0], '\0') << "still serving";
    // A new command must carry number 0. This breach ends the session, where the errors above did
    // not.
    c.stream->WriteAll(std::string("\x01\x00\x00\x05\x0e", 5));  // sequence id 5 for a new command
    EXPECT_EQ(c.readIgnoringSequence(), errPacket(1156, "08S01", "Got packets out of order"));
    EXPECT_TRUE(c.closed());
  }
  {
    RawClient c(server.port());
    ASSERT_EQ(c.login(kCaps)[0], '\0');
    std::string frame = std::string("\xff\xff\xff", 3);
    std::string chunk(0xffffff, 'a');
    chunk[0] = '\x03';
    // A frame of the full 16,777,215 bytes says that another follows, so the five form one command
    // of 83,886,075 bytes with no end yet. The server may hang up midway, hence the break.
    for (int i = 0; i < 5; ++i) {
      if (!c.stream->WriteAll(frame + static_cast<char>(i) + chunk)) break;
    }
    EXPECT_EQ(c.readIgnoringSequence(), errPacket(1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"));
  }
  {
    RawClient c(server.port());
    ASSERT_EQ(c.login(kCaps)[0], '\0');
    // A packet without even a command byte ends the session with no answer.
    c.send("");
    EXPECT_TRUE(c.closed());
  }
  auto ok = connect(server.port());
  EXPECT_TRUE(*ok) << ok->message;
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
