/*
 * Passes commands from a client connection to a Connector connection one at a time and streams
 * each reply back without decoding its rows. RelayCommand() gathers the whole command in command_,
 * then answers it here, ends the connection or relays it, as RouteOf() decides. For a relayed
 * reply, tracker_ judges each packet by its first bytes: forward it, drop it or replace it, and
 * whether it is the last. frames_ links the two halves, because the reply's numbers to the client
 * go on from the command's frames. A failed Status means that no further command can be relayed.
 */
#include "sidecars/mysql/command_relay.h"

#include <algorithm>

#include "core/log.h"
#include "sidecars/mysql/codec/command_route.h"
#include "sidecars/mysql/codec/codec.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/codec/protocol.h"

namespace ombrix::sidecars::mysql {
namespace {

// The client's side of the command phase allows this much per command, as before.
constexpr std::size_t kCommandMaxPayload = 64u << 20;

const SqlError kPacketTooLarge{1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes"};
const SqlError kOutOfOrder{1156, "08S01", "Got packets out of order"};
const SqlError kConnectorLost{2013, "HY000", "Lost connection to server during query"};
// A Connector is never offered local files; one that asks anyway gets none.
const SqlError kLocalInfile{2000, "HY000", "Load data local infile forbidden"};

}  // namespace

CommandRelay::CommandRelay(PacketConn& client, PacketConn& connector, std::uint32_t clientCaps,
                           std::uint32_t connectorCaps, std::uint16_t status)
    : client_(client), connector_(connector), clientCaps_(clientCaps), connectorCaps_(connectorCaps) {
  connector_.FlushBeforeReading(&client_);
  // A ping is answered from the tracker's status, so it has to be set before the first command.
  tracker_.setStatus(status);
}

// Joins the frames of a split command. A frame of exactly kMaxFrame bytes means that another
// follows, if only an empty one, and each frame's number must equal the count of frames before it.
asio::awaitable<Status> CommandRelay::readCommand() {
  command_.clear();
  frames_ = 0;
  // Mostly the whole command is here already; one frame is always within the limit.
  static_assert(PacketConn::kMaxFrame < kCommandMaxPayload);
  // A first frame with any number but 0 is left to the loop below, which refuses it.
  if (auto whole = client_.PeekWhole(); whole && whole->frame.seq == 0) {
    command_.assign(whole->payload);
    client_.DropWhole(*whole);
    frames_ = 1;
    co_return Status{};
  }
  for (;;) {
    auto f = co_await client_.ReadHeader();
    if (!f) co_return fail(f.error());
    if (f->seq != frames_) {
      std::string refused = encodeErr(kOutOfOrder);
      (void)co_await answer(std::move(refused));
      co_return fail("packets out of order: got " + std::to_string(f->seq) + ", want " + std::to_string(frames_));
    }
    // Counted before the size check, so that the refusal's number follows the frame it refuses.
    ++frames_;
    // Judged from the header, before the payload is read, so command_ never grows past the limit.
    if (command_.size() + f->length > kCommandMaxPayload) {
      std::string refused = encodeErr(kPacketTooLarge);
      (void)co_await answer(std::move(refused));
      co_return fail("packet of " + std::to_string(command_.size() + f->length) + " bytes is over the limit");
    }
    if (auto st = co_await client_.ReadPayload(f->length, command_); !st) co_return st;
    if (f->length < PacketConn::kMaxFrame) co_return Status{};
  }
}

// A reply made here, in place of the Connector's.
asio::awaitable<Status> CommandRelay::answer(std::string payload) {
  // The command used the numbers 0 to frames_ - 1, so the answer to a command of one frame gets
  // number 1.
  std::uint8_t seq = frames_;
  (void)client_.WritePacket(payload, seq);
  co_return co_await client_.Flush();
}

// Needs a command_ that is not empty, as substr(1) throws on an empty one; RelayCommand() checks
// that first.
void CommandRelay::logCommand(std::uint8_t command) const {
  // Leaves before the command text is copied, which may be as long as kCommandMaxPayload.
  if (!log::enabled(log::Level::Debug)) return;
  std::string_view data = std::string_view(command_).substr(1);
  switch (command) {
    case COM_INIT_DB:
      log::debug("Handling MySQL COM_INIT_DB", {{"database", std::string(data)}});
      break;
    case COM_QUERY:
      log::debug("Handling MySQL COM_QUERY", {{"query", std::string(data)}});
      break;
    case COM_FIELD_LIST: {
      // Without a NUL, nul is npos: the whole of the data is the table and the wildcard is empty.
      auto nul = data.find('\0');
      log::debug("Handling MySQL COM_FIELD_LIST",
                 {{"table", std::string(data.substr(0, nul))},
                  {"wildcard", nul == std::string_view::npos ? std::string() : std::string(data.substr(nul + 1))}});
      break;
    }
    case COM_STMT_PREPARE:
      log::debug("Handling MySQL COM_STMT_PREPARE", {{"query", std::string(data)}});
      break;
    case COM_STMT_EXECUTE:
      log::debug("Handling MySQL COM_STMT_EXECUTE", {{"statement", Reader(data).u32().value_or(0)}});
      break;
    case COM_STMT_CLOSE:
      log::debug("Handling MySQL COM_STMT_CLOSE");
      break;
    default:
      break;
  }
}

asio::awaitable<Status> CommandRelay::RelayCommand() {
  if (auto st = co_await readCommand(); !st) co_return st;
  if (command_.empty()) co_return fail("empty command packet");
  auto command = static_cast<std::uint8_t>(command_[0]);
  switch (RouteOf(command)) {
    case CommandRoute::Quit: {
      std::uint8_t seq = 0;
      (void)connector_.WritePacket(command_, seq);
      (void)co_await connector_.Flush();
      // The failed Status is how the caller learns that no command will follow.
      co_return fail("connection closed by the client");
    }
    case CommandRoute::Ping: {
      // Answered with the last known status and no round trip, so the Connector does not see the
      // ping.
      std::string ok = encodeOk(0x00, 0, 0, tracker_.status(), 0, {});
      co_return co_await answer(std::move(ok));
    }
    case CommandRoute::Refuse: {
      log::debug("Unknown MySQL command: " + std::to_string(command));
      std::string refused = encodeErr({1105, "HY000", "command " + std::to_string(command) + " not supported"});
      co_return co_await answer(std::move(refused));
    }
    case CommandRoute::Relay:
    case CommandRoute::RelayNoReply:
      break;
  }
  logCommand(command);
  Reader args(std::string_view(command_).substr(1));
  auto statement = args.u32();
  // An execute packet does not say how many parameters it has, so the count comes from the
  // statement's prepare reply. An id with no recorded count gives 0.
  if (command == COM_STMT_EXECUTE && statement) ExecuteForConnector(command_, paramCounts_[*statement]);
  // Done here because a close gets no reply at which it could be done later.
  if (command == COM_STMT_CLOSE && statement) paramCounts_.erase(*statement);
  std::uint8_t seq = 0;
  (void)connector_.WritePacket(command_, seq);
  if (auto st = co_await connector_.Flush(); !st) {
    std::string lost = encodeErr(kConnectorLost);
    (void)co_await answer(std::move(lost));
    co_return fail("connection to the backend lost", st.error());
  }
  if (RouteOf(command) == CommandRoute::RelayNoReply) co_return Status{};
  co_return co_await relayReply(command);
}

// A packet passed on as it is, with the frames that follow when it is split.
asio::awaitable<Status> CommandRelay::forward(std::size_t length, std::uint8_t& seq) {
  // The client's packets are numbered by seq and not by the Connector's numbers, since packets
  // before this one may have been dropped or replaced.
  client_.WriteHeader(length, seq++);
  if (auto st = co_await connector_.CopyTo(length, client_); !st) co_return st;
  // The frames that follow belong to the same packet, so the tracker is not asked about them. The
  // last one may be empty.
  while (length == PacketConn::kMaxFrame) {
    auto more = co_await connector_.ReadHeader();
    if (!more) co_return fail(more.error());
    length = more->length;
    client_.WriteHeader(length, seq++);
    if (auto st = co_await connector_.CopyTo(length, client_); !st) co_return st;
  }
  co_return Status{};
}

// Failures to move bytes are kept in moved and leave the loop, so that the client can be told if
// nothing was relayed yet; a reply that the tracker rejects returns at once.
asio::awaitable<Status> CommandRelay::relayReply(std::uint8_t command) {
  // The two connections may differ on CAP_DEPRECATE_EOF, so the tracker is told about both.
  tracker_.Start(command, connectorCaps_, (clientCaps_ & CAP_DEPRECATE_EOF) != 0);
  std::uint8_t seq = frames_;
  bool relayed = false;
  Status moved;
  for (;;) {
    // A packet already here whole goes on without a wait: no coroutine per row.
    auto whole = connector_.PeekWhole();
    PacketConn::Frame f;
    std::string_view head;
    if (whole) {
      f = whole->frame;
      head = whole->payload.substr(0, std::min(f.length, ReplyTracker::kHead));
    } else {
      auto header = co_await connector_.ReadHeader();
      if (!header) {
        moved = fail(header.error());
        break;
      }
      f = *header;
      auto peeked = co_await connector_.Peek(std::min(f.length, ReplyTracker::kHead));
      if (!peeked) {
        moved = fail(peeked.error());
        break;
      }
      head = *peeked;
    }
    // head is only a view of the Connector's buffered bytes, so the tracker and the prepare check
    // below must use it before the packet is dropped, forwarded or skipped.
    auto step = tracker_.Next(head, f.length);
    if (!step) co_return fail(step.error());
    // Only the first packet of a prepare reply has this form: 0, four bytes of id, two of column
    // count, two of parameter count. For example, 00 01 00 00 00 02 00 03 00 records 3 parameters
    // for statement 1. Later packets are definitions, which relayed keeps out.
    if (command == COM_STMT_PREPARE && !relayed && !head.empty() && head[0] == 0) {
      Reader ok(head.substr(1));
      auto id = ok.u32();
      ok.u16();
      if (auto params = ok.u16(); id && params) paramCounts_[*id] = *params;
    }
    bool forwarded = step->action == ReplyTracker::Action::Forward;
    if (whole) {
      if (forwarded) (void)client_.WritePacket(whole->payload, seq);
      connector_.DropWhole(*whole);
      moved = client_.Written();
      // Small packets gather in the client's buffer; the flush after the last packet sends what is
      // left.
      if (moved && client_.ShouldFlush()) moved = co_await client_.Flush();
    } else if (forwarded) {
      moved = co_await forward(f.length, seq);
    } else {
      moved = co_await connector_.Skip(f.length);
    }
    if (!moved) break;
    // The Connector's own packet has been consumed by now, so the tracker's OK takes its place in
    // the client's numbering.
    if (step->action == ReplyTracker::Action::AsOk) (void)client_.WritePacket(tracker_.Ok(), seq);
    if (step->action == ReplyTracker::Action::LocalInfile) {
      // The empty file goes on from the Connector's numbering: a request numbered 1 is answered
      // with 2. The Connector's reply is read to its end before the client gets its error, so no
      // leftover packets can be taken for the next command's reply.
      if (auto st = co_await refuseLocalInfile(static_cast<std::uint8_t>(f.seq + 1)); !st) co_return st;
      std::string refused = encodeErr(kLocalInfile);
      (void)client_.WritePacket(refused, seq);
      co_return co_await client_.Flush();
    }
    relayed = true;
    if (step->last) co_return co_await client_.Flush();
  }
  // Before anything of the reply reached the client, it can still be told why there is none.
  if (!relayed) {
    std::string lost = encodeErr(kConnectorLost);
    (void)co_await answer(std::move(lost));
  }
  co_return fail("connection to the backend lost", moved.error());
}

// No file is sent: an empty one ends the request, and the Connector's reply to it is dropped.
asio::awaitable<Status> CommandRelay::refuseLocalInfile(std::uint8_t connectorSeq) {
  (void)connector_.WritePacket({}, connectorSeq);
  if (auto st = co_await connector_.Flush(); !st) co_return fail("connection to the backend lost", st.error());
  // What follows the empty file is tracked like the reply to a query. Each packet is skipped, so
  // nothing here depends on what the client agreed to.
  tracker_.Start(COM_QUERY, connectorCaps_, false);
  for (;;) {
    auto f = co_await connector_.ReadHeader();
    if (!f) co_return fail("connection to the backend lost", f.error());
    auto head = co_await connector_.Peek(std::min(f->length, ReplyTracker::kHead));
    if (!head) co_return fail("connection to the backend lost", head.error());
    auto step = tracker_.Next(*head, f->length);
    if (!step) co_return fail(step.error());
    if (auto st = co_await connector_.Skip(f->length); !st) co_return fail("connection to the backend lost", st.error());
    if (step->action == ReplyTracker::Action::LocalInfile) co_return fail("the Connector keeps asking for local files");
    if (step->last) co_return Status{};
  }
}

}  // namespace ombrix::sidecars::mysql
