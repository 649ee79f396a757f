/*
 * Follows one reply as a state machine fed with the start of each packet. Start picks the first
 * state from the command, and each Next call then classifies one packet, moves the state and tells
 * the caller what to do with it and whether the reply is over. Definitions are counted down in
 * left_ rather than parsed, while rows run until an end marker or an error. Packets must arrive in
 * order and none may be skipped, because the meaning of a first byte depends on the state.
 */
#include "sidecars/mysql/codec/reply_tracker.h"

#include "sidecars/mysql/codec/client_handshake.h"
#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/codec/protocol.h"

namespace ombrix::sidecars::mysql {
namespace {

// A packet of this length continues in further frames, so it can be neither an end marker nor a
// column count.
constexpr std::size_t kMaxFrame = 0xffffff;

// A row may also begin with 0xfe, as the prefix of a string with an 8-byte length. Such a row has
// at least 9 bytes, which is why the length must be below 9.
bool isEof(std::string_view head, std::size_t length) {
  return !head.empty() && static_cast<std::uint8_t>(head[0]) == 0xfe && length < 9;
}

std::unexpected<Error> malformed(std::string_view what) {
  return fail("unexpected packet from the Connector: " + std::string(what));
}

}  // namespace

// The status and warnings of the previous command stay in place; the position in the reply is what
// starts afresh.
void ReplyTracker::Start(std::uint8_t command, std::uint32_t connectorCaps, bool eofToOk) {
  command_ = command;
  deprecateEof_ = (connectorCaps & CAP_DEPRECATE_EOF) != 0;
  // There is nothing to translate if the Connector already ends rows with an OK packet.
  eofToOk_ = eofToOk && !deprecateEof_;
  // A field list has no leading column count: its definitions start at once and run until the end
  // marker, like rows.
  state_ = command == COM_FIELD_LIST ? State::FieldList : State::First;
  left_ = 0;
}

std::string ReplyTracker::Ok() const { return encodeOk(0xfe, 0, 0, status_, warnings_, {}); }

Result<ReplyTracker::Step> ReplyTracker::Next(std::string_view head, std::size_t length) {
  std::uint8_t b = head.empty() ? 0 : static_cast<std::uint8_t>(head[0]);
  switch (state_) {
    case State::First:
      return first(head, length);
    case State::Columns:
      // The count is at least 1 on entry, so the unsigned counter reaches zero without wrapping.
      if (--left_ == 0) state_ = deprecateEof_ ? State::Rows : State::ColumnsEof;
      return Step{};
    case State::ColumnsEof:
      return endOfDefinitions(head, length, State::Rows);
    case State::Params:
      if (--left_ == 0) {
        if (!deprecateEof_) state_ = State::ParamsEof;
        else return afterDefinitions(State::PrepColumns);
      }
      return Step{};
    case State::ParamsEof:
      return endOfDefinitions(head, length, State::PrepColumns);
    case State::PrepColumns:
      if (--left_ == 0) {
        if (!deprecateEof_) state_ = State::PrepColumnsEof;
        else return Step{Action::Forward, true};
      }
      return Step{};
    case State::PrepColumnsEof:
      return endOfDefinitions(head, length, State::First);
    case State::Rows:
    case State::FieldList: {
      // An error ends the whole reply, even when earlier results announced more to come.
      if (b == 0xff) return Step{Action::Forward, true};
      // With the OK form a long info text is possible, so the limit is the frame size and not 9
      // bytes.
      bool end = deprecateEof_ ? (b == 0xfe && length < kMaxFrame) : isEof(head, length);
      if (!end) return Step{};
      auto status = deprecateEof_ ? OkStatus(head) : EofStatus(head);
      if (!status) return malformed("end of rows");
      status_ = *status;
      // The warning count is stored low byte first: bytes 0x02 0x01 give 0x0102, or 258. Ok()
      // repeats it to the client.
      if (!deprecateEof_) warnings_ = static_cast<std::uint16_t>(static_cast<std::uint8_t>(head[1]) |
                                                                 static_cast<std::uint8_t>(head[2]) << 8);
      // When more results follow, the First state set below makes the next packet open a new
      // result.
      bool more = state_ == State::Rows && (status_ & STATUS_MORE_RESULTS);
      state_ = State::First;
      return Step{eofToOk_ ? Action::AsOk : Action::Forward, !more};
    }
  }
  return malformed("state");
}

Result<ReplyTracker::Step> ReplyTracker::first(std::string_view head, std::size_t length) {
  std::uint8_t b = head.empty() ? 0 : static_cast<std::uint8_t>(head[0]);
  if (b == 0xff) return Step{Action::Forward, true};
  if (command_ == COM_STMT_PREPARE) {
    Reader r(head);
    // Skips the 0x00 header and the 4-byte statement id. The column count comes before the
    // parameter count, although the parameter definitions are sent first.
    r.bytes(5);
    auto columns = r.u16();
    auto params = r.u16();
    if (b != 0x00 || !columns || !params) return malformed("prepare");
    // Kept aside because left_ counts the parameters first; afterDefinitions picks it up.
    prepColumns_ = *columns;
    if (*params) {
      state_ = State::Params;
      left_ = *params;
      return Step{};
    }
    return afterDefinitions(State::PrepColumns);
  }
  if (b == 0x00) {
    auto status = OkStatus(head);
    if (!status) return malformed("OK");
    status_ = *status;
    bool more = (command_ == COM_QUERY || command_ == COM_STMT_EXECUTE) && (status_ & STATUS_MORE_RESULTS);
    return Step{Action::Forward, !more};
  }
  if (command_ != COM_QUERY && command_ != COM_STMT_EXECUTE) return malformed("reply");
  // The state stays First, so the packet that answers the file transfer is read as an ordinary OK
  // or error.
  if (b == 0xfb && command_ == COM_QUERY) return Step{Action::LocalInfile, false};
  Reader r(head);
  auto columns = r.lenencInt();
  // A zero count would make the countdown in Columns wrap around.
  if (!columns || *columns == 0 || length >= kMaxFrame) return malformed("column count");
  state_ = State::Columns;
  left_ = *columns;
  return Step{};
}

// The EOF after column or parameter definitions, for a Connector without CLIENT_DEPRECATE_EOF.
Result<ReplyTracker::Step> ReplyTracker::endOfDefinitions(std::string_view head, std::size_t length, State next) {
  if (!isEof(head, length)) return malformed("definitions not closed by EOF");
  if (auto status = EofStatus(head)) status_ = *status;
  // A prepared statement without columns ends here, so the step may already be marked last; the
  // action set below leaves that mark alone.
  Step s = next == State::PrepColumns ? afterDefinitions(next) : Step{};
  if (next == State::Rows) state_ = State::Rows;
  if (next == State::First) s.last = true;
  s.action = eofToOk_ ? Action::Drop : Action::Forward;
  return s;
}

// After the parameters of a prepared statement: its columns, or the end of the reply.
ReplyTracker::Step ReplyTracker::afterDefinitions(State next) {
  // With 2 parameters and 0 columns, the reply ends with the parameters or their EOF; with 1
  // column, one more definition is awaited.
  if (next == State::PrepColumns && prepColumns_) {
    state_ = State::PrepColumns;
    left_ = prepColumns_;
    return Step{};
  }
  state_ = State::First;
  return Step{Action::Forward, true};
}

}  // namespace ombrix::sidecars::mysql
