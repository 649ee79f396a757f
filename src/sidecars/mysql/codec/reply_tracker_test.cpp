/*
 * Feeds hand-built replies to ReplyTracker and checks the action for each packet and where the
 * reply ends. Small helpers build the packets, and track plays a whole reply through one tracker.
 * The first test runs a table of reply shapes, with and without EOF packets; the second checks
 * that the status is kept and that packets out of place are refused.
 */
#include "sidecars/mysql/codec/reply_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/codec/protocol.h"

namespace ombrix::sidecars::mysql {
namespace {

using Action = ReplyTracker::Action;

// A reply as the Connector sends it: each packet's payload (a length-only stand-in for rows
// that are too long to spell out).
struct Packet {
  std::string payload;
  std::size_t length = 0;  // 0: payload.size()
};

// The packet that opens a result set: just the column count as a length-encoded integer.
std::string count(std::uint64_t n) {
  std::string s;
  Writer(s).lenencInt(n);
  return s;
}
// Status 0, statement id 1, the two counts, a filler byte and a 16-bit warning count: 12 bytes in
// all.
std::string prepareOk(std::uint16_t columns, std::uint16_t params) {
  std::string s;
  Writer(s).u8(0).u32(1).u16(columns).u16(params).u8(0).u16(0);
  return s;
}
// The tracker counts definitions without parsing them, so the 20 filler bytes need no meaning. The
// first byte matters in a field list: 3 is neither an error (0xff) nor an end marker (0xfe).
const std::string kCol = std::string("\x03") + "def" + std::string(20, '\x01');
// The literal is split because "\x011" would be read as a single hex escape.
const std::string kRow = "\x01" "1";
std::string eof(std::uint16_t status = STATUS_AUTOCOMMIT) { return encodeEof(0, status); }
// The OK packet that closes rows starts with 0xfe, unlike ok() below, which starts with 0x00.
std::string okEnd(std::uint16_t status = STATUS_AUTOCOMMIT) { return encodeOk(0xfe, 0, 0, status, 0, {}); }
std::string ok(std::uint16_t status = STATUS_AUTOCOMMIT) { return encodeOk(0, 1, 0, status, 0, {}); }
std::string err() { return encodeErr({1146, "42S02", "no table"}); }

// The actions taken for each packet; the reply must end exactly with its last packet.
std::vector<Action> track(std::uint8_t command, std::uint32_t caps, bool eofToOk, const std::vector<Packet>& reply) {
  ReplyTracker t;
  t.Start(command, caps, eofToOk);
  std::vector<Action> actions;
  for (std::size_t i = 0; i < reply.size(); ++i) {
    const auto& p = reply[i];
    std::size_t length = p.length ? p.length : p.payload.size();
    // Cuts the payload to the head that Next is specified to receive, while the length still tells
    // the full size.
    auto step = t.Next(std::string_view(p.payload).substr(0, ReplyTracker::kHead), length);
    EXPECT_TRUE(step) << "packet " << i << ": " << step.error().text();
    // Stopping early leaves the action list short, so the caller's comparison fails as well.
    if (!step) break;
    actions.push_back(step->action);
    // Catches both mistakes: a reply declared over too soon, and one still open after its final
    // packet.
    EXPECT_EQ(step->last, i + 1 == reply.size()) << "packet " << i;
  }
  return actions;
}

// Named for what the Connector sends: kEof means the flag is not agreed and EOF packets appear,
// kNoEof means it is.
constexpr std::uint32_t kEof = 0, kNoEof = CAP_DEPRECATE_EOF;
constexpr auto F = Action::Forward, D = Action::Drop, O = Action::AsOk;

TEST(ReplyTracker, FindsTheEndOfEveryKindOfReply) {
  struct Case {
    const char* name;
    std::uint8_t command;
    std::uint32_t caps;
    bool eofToOk;
    // Payloads given as literals stop at the first zero byte. The binary row "\0\0\x01" therefore
    // arrives as an empty head with length 3, which Next takes as first byte 0 and forwards as a
    // row. The 0xfe row of length 0xffffff has a one-byte payload for the same economy: only its
    // first byte and length are examined.
    std::vector<Packet> reply;
    std::vector<Action> want;
  } cases[] = {
      {"ok", COM_QUERY, kEof, false, {{ok()}}, {F}},
      {"error", COM_QUERY, kEof, false, {{err()}}, {F}},
      {"rows with EOF", COM_QUERY, kEof, false, {{count(2)}, {kCol}, {kCol}, {eof()}, {kRow}, {kRow}, {eof()}},
       {F, F, F, F, F, F, F}},
      {"rows with OK", COM_QUERY, kNoEof, false, {{count(1)}, {kCol}, {kRow}, {okEnd()}}, {F, F, F, F}},
      {"a row starting 0xfe, split", COM_QUERY, kNoEof, false,
       {{count(1)}, {kCol}, {"\xfe", 0xffffff}, {okEnd()}}, {F, F, F, F}},
      {"a short row starting 0xfe is no EOF", COM_QUERY, kEof, false,
       {{count(1)}, {kCol}, {eof()}, {std::string("\xfe") + std::string(9, 'x')}, {eof()}}, {F, F, F, F, F}},
      {"rows then an error", COM_QUERY, kEof, false, {{count(1)}, {kCol}, {eof()}, {kRow}, {err()}}, {F, F, F, F, F}},
      {"multiple results", COM_QUERY, kEof, false,
       {{count(1)}, {kCol}, {eof()}, {kRow}, {eof(STATUS_MORE_RESULTS)}, {ok(STATUS_MORE_RESULTS)}, {ok()}},
       {F, F, F, F, F, F, F}},
      {"EOF to OK for the client", COM_STMT_EXECUTE, kEof, true,
       {{count(1)}, {kCol}, {eof()}, {"\0\0\x01", 3}, {eof()}}, {F, F, D, F, O}},
      {"prepare, params and columns", COM_STMT_PREPARE, kEof, false,
       {{prepareOk(1, 2)}, {kCol}, {kCol}, {eof()}, {kCol}, {eof()}}, {F, F, F, F, F, F}},
      {"prepare, params only, EOF dropped", COM_STMT_PREPARE, kEof, true, {{prepareOk(0, 1)}, {kCol}, {eof()}},
       {F, F, D}},
      {"prepare without EOF", COM_STMT_PREPARE, kNoEof, false, {{prepareOk(1, 1)}, {kCol}, {kCol}}, {F, F, F}},
      {"prepare, nothing", COM_STMT_PREPARE, kNoEof, false, {{prepareOk(0, 0)}}, {F}},
      {"prepare error", COM_STMT_PREPARE, kEof, false, {{err()}}, {F}},
      {"field list", COM_FIELD_LIST, kEof, false, {{kCol}, {kCol}, {eof()}}, {F, F, F}},
      {"field list, EOF to OK", COM_FIELD_LIST, kEof, true, {{kCol}, {eof()}}, {F, O}},
      {"init db", COM_INIT_DB, kEof, false, {{ok()}}, {F}},
      {"local infile", COM_QUERY, kEof, false, {{"\xfb/etc/passwd"}}, {Action::LocalInfile}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto want = c.want;
    // This case cannot go through track: its single packet is not the last, since the reply goes
    // on after the file is sent.
    if (want.size() && want.back() == Action::LocalInfile) {
      ReplyTracker t;
      t.Start(c.command, c.caps, c.eofToOk);
      auto step = t.Next(c.reply[0].payload, c.reply[0].payload.size());
      ASSERT_TRUE(step);
      EXPECT_EQ(step->action, Action::LocalInfile);
      continue;
    }
    EXPECT_EQ(track(c.command, c.caps, c.eofToOk, c.reply), want);
  }
}

TEST(ReplyTracker, KeepsTheStatusAndRejectsWhatNoReplyLooksLike) {
  ReplyTracker t;
  t.Start(COM_QUERY, kEof, false);
  // The status has a fixed width, so an ok() with another status has the same length.
  ASSERT_TRUE(t.Next(ok(STATUS_IN_TRANS), ok().size()));
  EXPECT_EQ(t.status(), STATUS_IN_TRANS);
  t.Start(COM_INIT_DB, kEof, false);
  // First byte 3 would be a column count for a query, but this command may only be answered by OK
  // or an error.
  EXPECT_FALSE(t.Next(count(3), 1));
  t.Start(COM_QUERY, kEof, false);
  ASSERT_TRUE(t.Next(count(1), 1));
  ASSERT_TRUE(t.Next(kCol, kCol.size()));
  // The row is 2 bytes and starts with 0x01, so it fails the EOF check in the ColumnsEof state.
  EXPECT_FALSE(t.Next(kRow, kRow.size())) << "column definitions must end with EOF";
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
