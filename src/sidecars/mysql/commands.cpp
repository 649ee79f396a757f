// The command phase: one command packet in, its whole answer out.
#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/server_conn.h"
#include "sidecars/mysql/codec/stmt_params.h"

namespace ombrix::sidecars::mysql {
namespace {

// Applies to each parameter's buffer on its own, not to the statement as a whole.
constexpr std::size_t kMaxLongData = 64u << 20;

const SqlError kPacketTooLarge{1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"};
const SqlError kOutOfOrder{1156, "08S01", "Got packets out of order"};

SqlError unknownStatement(std::uint32_t id, std::string_view where) {
  return {1243, "HY000", "Unknown prepared statement handler (" + std::to_string(id) + ") given to " + std::string(where)};
}

}  // namespace

// Sends status_, which writeResult() takes over from each part, so the OK to a ping repeats the
// status of the latest result.
Status ServerConn::writeOk(std::uint64_t affectedRows, std::uint64_t insertId, std::uint16_t warnings,
                           std::string_view info) {
  return conn_.WritePacket(encodeOk(0x00, affectedRows, insertId, status_, warnings, info));
}

Status ServerConn::writeErr(const SqlError& err) { return conn_.WritePacket(encodeErr(err)); }

// With CAP_DEPRECATE_EOF the client finds the end of the definitions by their count alone.
Status ServerConn::writeEndOfColumns() {
  if (capabilities_ & CAP_DEPRECATE_EOF) return {};
  return conn_.WritePacket(encodeEof(0, status_));
}

// Sends the column count, the definitions, the rows and a closing packet. With CAP_DEPRECATE_EOF
// there is no EOF after the definitions, and the closing packet is an OK that starts with 0xfe.
// When more is set, the status tells the client to go on reading another result after this one.
Status ServerConn::writeResultSet(const ResultSet& rs, bool binary, bool more) {
  std::uint16_t status = rs.status | (more ? STATUS_MORE_RESULTS : 0);
  std::string count;
  Writer(count).lenencInt(rs.columns.size());
  if (auto st = conn_.WritePacket(count); !st) return st;
  for (const auto& c : rs.columns)
    if (auto st = conn_.WritePacket(encodeColumn(c, false)); !st) return st;
  if (!(capabilities_ & CAP_DEPRECATE_EOF))
    if (auto st = conn_.WritePacket(encodeEof(0, status)); !st) return st;
  for (const auto& row : rs.rows) {
    auto st = conn_.WritePacket(binary ? encodeBinaryRow(row, rs.columns) : encodeTextRow(row, rs.columns));
    if (!st) return st;
  }
  if (capabilities_ & CAP_DEPRECATE_EOF) return conn_.WritePacket(encodeOk(0xfe, 0, 0, status, rs.warnings, {}));
  return conn_.WritePacket(encodeEof(rs.warnings, status));
}

Status ServerConn::writeResult(const CommandResult& result, bool binary) {
  // The client waits for an answer even when a command gave neither results nor an error.
  if (result.parts.empty() && !result.error) return writeOk();
  for (std::size_t i = 0; i < result.parts.size(); ++i) {
    // An error counts as one more result after the parts: with two parts and an error, more is
    // true for both; without the error, only for the first.
    bool more = i + 1 < result.parts.size() || result.error;
    Status st;
    if (auto* ok = std::get_if<OkResult>(&result.parts[i])) {
      status_ = ok->status;
      st = conn_.WritePacket(encodeOk(0x00, ok->affectedRows, ok->insertId,
                                      ok->status | (more ? STATUS_MORE_RESULTS : 0), ok->warnings, ok->info));
    } else {
      const auto& rs = std::get<ResultSet>(result.parts[i]);
      status_ = rs.status;
      st = rs.columns.empty() ? conn_.WritePacket(encodeOk(0x00, 0, 0, rs.status, rs.warnings, {}))
                              : writeResultSet(rs, binary, more);
    }
    if (!st) return st;
  }
  if (result.error) return writeErr(*result.error);
  return {};
}

// Each branch only queues its answer, and one flush at the end sends it. A refusal by the handler
// is an error packet and leaves st good, so the connection goes on; a failed st means that a write
// failed and ends the command without the flush.
asio::awaitable<Status> ServerConn::HandleCommand() {
  if (!commands_) co_return fail("no command handler");
  // Each command starts again at number 0. Without this, the count would run on from the last
  // reply and the client's next packet would seem out of order.
  conn_.ResetSequence();
  auto packet = co_await conn_.ReadPacket();
  if (!packet) {
    // The command fails in either case; the error packet tells the client why before that.
    if (conn_.lastFailure() == PacketConn::Failure::OutOfOrder) (void)writeErr(kOutOfOrder);
    if (conn_.lastFailure() == PacketConn::Failure::TooLarge) (void)writeErr(kPacketTooLarge);
    (void)co_await conn_.Flush();
    co_return fail(packet.error());
  }
  if (packet->empty()) co_return fail("empty command packet");
  std::uint8_t command = static_cast<std::uint8_t>((*packet)[0]);
  std::string_view data = std::string_view(*packet).substr(1);
  Status st;
  switch (command) {
    case COM_QUIT:
      co_return fail("connection closed by the client");
    case COM_PING:
      st = writeOk();
      break;
    case COM_INIT_DB: {
      std::string db(data);
      if (auto r = commands_->UseDB(db); r) {
        // Changed only once the handler has accepted the database, so a refused switch keeps the
        // old name.
        database_ = db;
        st = writeOk();
      } else {
        st = writeErr(r.error());
      }
      break;
    }
    case COM_QUERY: {
      auto r = commands_->HandleQuery(std::string(data));
      st = r ? writeResult(*r, false) : writeErr(r.error());
      break;
    }
    case COM_FIELD_LIST: {
      Reader rd(data);
      auto table = rd.nulStr();
      std::string tableName(table ? *table : rd.rest());
      std::string wildcard(rd.rest());
      auto r = commands_->HandleFieldList(tableName, wildcard);
      if (!r) {
        st = writeErr(r.error());
        break;
      }
      for (const auto& c : *r)
        if (st = conn_.WritePacket(encodeColumn(c, true)); !st) break;
      // The break above leaves only the loop; this check keeps a closing packet from following a
      // failed write.
      if (!st) break;
      st = (capabilities_ & CAP_DEPRECATE_EOF) ? conn_.WritePacket(encodeOk(0xfe, 0, 0, status_, 0, {}))
                                                  : conn_.WritePacket(encodeEof(0, status_));
      break;
    }
    case COM_STMT_PREPARE:
      st = stmtPrepare(data);
      break;
    case COM_STMT_EXECUTE:
      st = stmtExecute(data);
      break;
    case COM_STMT_SEND_LONG_DATA:
      stmtSendLongData(data);
      break;
    case COM_STMT_CLOSE: {
      Reader rd(data);
      if (auto id = rd.u32()) {
        if (auto it = stmts_.find(*id); it != stmts_.end()) {
          (void)commands_->HandleStmtClose(it->second.context.get());
          // The handler is given the context first, because erasing the statement gives up its
          // hold on it. An unknown id is passed over without an answer, since clients expect none
          // to a close.
          stmts_.erase(it);
        }
      }
      break;
    }
    case COM_STMT_RESET:
      st = stmtReset(data);
      break;
    default: {
      auto r = commands_->HandleOtherCommand(command, data);
      st = r ? writeOk() : writeErr(r.error());
    }
  }
  if (!st) co_return st;
  co_return co_await conn_.Flush();
}

// Answers with a fixed header, then the parameter definitions, then the column definitions. Each
// group ends with writeEndOfColumns() and is left out altogether, end included, when its count is
// 0.
Status ServerConn::stmtPrepare(std::string_view query) {
  auto r = commands_->HandleStmtPrepare(std::string(query));
  if (!r) return writeErr(r.error());
  // Taken only after the handler has accepted the query, so a refused prepare uses up no id.
  std::uint32_t id = nextStmtId_++;
  Stmt& s = stmts_[id];
  s.context = r->context;
  s.query = query;
  s.paramCount = r->paramCount;

  std::string ok;
  // Twelve bytes: 0, the id, the column count, the parameter count, a filler byte and a warning
  // count of 0.
  Writer(ok).u8(0).u32(id).u16(static_cast<std::uint16_t>(r->columns.size())).u16(r->paramCount).u8(0).u16(0);
  if (auto st = conn_.WritePacket(ok); !st) return st;
  if (r->paramCount) {
    // Each parameter gets the same definition, so it is encoded once and sent paramCount times.
    // The real types come with the execute.
    Column param;
    param.name = "?";
    param.type = TYPE_VAR_STRING;
    param.flags = FLAG_BINARY;
    std::string def = encodeColumn(param, false);
    for (std::uint16_t i = 0; i < r->paramCount; ++i)
      if (auto st = conn_.WritePacket(def); !st) return st;
    if (auto st = writeEndOfColumns(); !st) return st;
  }
  if (!r->columns.empty()) {
    for (const auto& c : r->columns)
      if (auto st = conn_.WritePacket(encodeColumn(c, false)); !st) return st;
    if (auto st = writeEndOfColumns(); !st) return st;
  }
  return {};
}

Status ServerConn::stmtExecute(std::string_view data) {
  Reader rd(data);
  auto id = rd.u32();
  auto flags = rd.u8();
  // Must be present, but its value is not used; reading it moves rd on to the parameters.
  auto iterations = rd.u32();
  if (!id || !flags || !iterations) return writeErr(incorrectArguments("mysqld_stmt_execute"));
  auto it = stmts_.find(*id);
  if (it == stmts_.end()) return writeErr(unknownStatement(*id, "mysqld_stmt_execute"));
  Stmt& s = it->second;
  // The refusal that stmtSendLongData() could not send. Clearing both fields lets the client send
  // its data again and execute the same statement.
  if (s.longDataTooLarge) {
    s.longData.clear();
    s.longDataTooLarge = false;
    return writeErr(kPacketTooLarge);
  }
  // paramTypes is kept with the statement because a later execute may leave the types out and rely
  // on those bound before.
  auto params = decodeExecuteParams(rd.rest(), s.paramCount, s.paramTypes, s.longData);
  // Long data serves one execute, whether or not the decoding worked. The decoded values own their
  // strings, so they outlast this.
  s.longData.clear();
  if (!params) return writeErr(params.error());
  auto r = commands_->HandleStmtExecute(s.context.get(), s.query, *params);
  return r ? writeResult(*r, true) : writeErr(r.error());
}

void ServerConn::stmtSendLongData(std::string_view data) {
  // No answer is sent either way; a failure shows at the next execute.
  Reader rd(data);
  auto id = rd.u32();
  auto param = rd.u16();
  if (!id || !param) return;
  auto it = stmts_.find(*id);
  // Parameters are numbered from 0, so an index equal to paramCount is already out of range.
  if (it == stmts_.end() || *param >= it->second.paramCount) return;
  // The first chunk creates the buffer, even if it is empty, and later chunks are appended in the
  // order they arrive.
  std::string& buf = it->second.longData[*param];
  // The chunk that would pass the limit is not added: with 60 MiB held, a chunk of 5 MiB only sets
  // the flag, and the next execute is refused.
  if (buf.size() + rd.left() > kMaxLongData) {
    it->second.longDataTooLarge = true;
    return;
  }
  buf.append(rd.rest());
}

// Forgets the long data but keeps paramTypes, so an execute after the reset may still leave the
// types out.
Status ServerConn::stmtReset(std::string_view data) {
  Reader rd(data);
  auto id = rd.u32();
  auto it = id ? stmts_.find(*id) : stmts_.end();
  // A packet too short to hold an id ends up here as well and is reported as statement 0.
  if (it == stmts_.end()) return writeErr(unknownStatement(id.value_or(0), "mysqld_stmt_reset"));
  it->second.longData.clear();
  it->second.longDataTooLarge = false;
  return writeOk();
}

}  // namespace ombrix::sidecars::mysql
