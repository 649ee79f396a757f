#include "sidecars/mysql/command_relay.h"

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

CommandRelay::CommandRelay(std::shared_ptr<Stream> client, std::shared_ptr<Stream> connector,
                           std::uint32_t clientCaps, std::uint32_t connectorCaps, std::uint16_t status)
    : client_(std::move(client)), connector_(std::move(connector)), clientCaps_(clientCaps),
      connectorCaps_(connectorCaps) {
  connector_.FlushBeforeReading(&client_);
  tracker_.setStatus(status);
}

Status CommandRelay::readCommand() {
  command_.clear();
  frames_ = 0;
  for (;;) {
    auto f = client_.ReadHeader();
    if (!f) return fail(f.error());
    if (f->seq != frames_) {
      (void)answer(encodeErr(kOutOfOrder));
      return fail("packets out of order: got " + std::to_string(f->seq) + ", want " + std::to_string(frames_));
    }
    ++frames_;
    if (command_.size() + f->length > kCommandMaxPayload) {
      (void)answer(encodeErr(kPacketTooLarge));
      return fail("packet of " + std::to_string(command_.size() + f->length) + " bytes is over the limit");
    }
    if (auto st = client_.ReadPayload(f->length, command_); !st) return st;
    if (f->length < PacketBuffer::kMaxFrame) return {};
  }
}

// A reply made here, in place of the Connector's.
Status CommandRelay::answer(std::string_view payload) {
  std::uint8_t seq = frames_;
  client_.WritePacket(payload, seq);
  return client_.Flush();
}

void CommandRelay::logCommand(std::uint8_t command) const {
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

Status CommandRelay::RelayCommand() {
  if (auto st = readCommand(); !st) return st;
  if (command_.empty()) return fail("empty command packet");
  auto command = static_cast<std::uint8_t>(command_[0]);
  switch (RouteOf(command)) {
    case CommandRoute::Quit: {
      std::uint8_t seq = 0;
      connector_.WritePacket(command_, seq);
      (void)connector_.Flush();
      return fail("connection closed by the client");
    }
    case CommandRoute::Ping:
      return answer(encodeOk(0x00, 0, 0, tracker_.status(), 0, {}));
    case CommandRoute::Refuse:
      log::debug("Unknown MySQL command: " + std::to_string(command));
      return answer(encodeErr({1105, "HY000", "command " + std::to_string(command) + " not supported"}));
    case CommandRoute::Relay:
    case CommandRoute::RelayNoReply:
      break;
  }
  logCommand(command);
  Reader args(std::string_view(command_).substr(1));
  auto statement = args.u32();
  if (command == COM_STMT_EXECUTE && statement) ExecuteForConnector(command_, paramCounts_[*statement]);
  if (command == COM_STMT_CLOSE && statement) paramCounts_.erase(*statement);
  std::uint8_t seq = 0;
  connector_.WritePacket(command_, seq);
  if (auto st = connector_.Flush(); !st) {
    (void)answer(encodeErr(kConnectorLost));
    return fail("connection to the backend lost", st.error());
  }
  if (RouteOf(command) == CommandRoute::RelayNoReply) return {};
  return relayReply(command);
}

Status CommandRelay::relayReply(std::uint8_t command) {
  tracker_.Start(command, connectorCaps_, (clientCaps_ & CAP_DEPRECATE_EOF) != 0);
  std::uint8_t seq = frames_;
  bool relayed = false;
  auto lost = [&](const Error& e) -> Status {
    if (!relayed) (void)answer(encodeErr(kConnectorLost));
    return fail("connection to the backend lost", e);
  };
  for (;;) {
    auto f = connector_.ReadHeader();
    if (!f) return lost(f.error());
    auto head = connector_.Peek(std::min(f->length, ReplyTracker::kHead));
    if (!head) return lost(head.error());
    auto step = tracker_.Next(*head, f->length);
    if (!step) return fail(step.error());
    if (command == COM_STMT_PREPARE && !relayed && !head->empty() && (*head)[0] == 0) {
      Reader ok(head->substr(1));
      auto id = ok.u32();
      ok.u16();
      if (auto params = ok.u16(); id && params) paramCounts_[*id] = *params;
    }
    switch (step->action) {
      case ReplyTracker::Action::Forward: {
        std::size_t length = f->length;
        client_.WriteHeader(length, seq++);
        if (auto st = connector_.CopyTo(length, client_); !st) return lost(st.error());
        while (length == PacketBuffer::kMaxFrame) {  // the rest of a split packet
          auto more = connector_.ReadHeader();
          if (!more) return lost(more.error());
          length = more->length;
          client_.WriteHeader(length, seq++);
          if (auto st = connector_.CopyTo(length, client_); !st) return lost(st.error());
        }
        break;
      }
      case ReplyTracker::Action::Drop:
        if (auto st = connector_.Skip(f->length); !st) return lost(st.error());
        break;
      case ReplyTracker::Action::AsOk:
        if (auto st = connector_.Skip(f->length); !st) return lost(st.error());
        client_.WritePacket(tracker_.Ok(), seq);
        break;
      case ReplyTracker::Action::LocalInfile:
        if (auto st = connector_.Skip(f->length); !st) return lost(st.error());
        if (auto st = refuseLocalInfile(static_cast<std::uint8_t>(f->seq + 1)); !st) return st;
        client_.WritePacket(encodeErr(kLocalInfile), seq);
        return client_.Flush();
    }
    relayed = true;
    if (step->last) return client_.Flush();
  }
}

// No file is sent: an empty one ends the request, and the Connector's reply to it is dropped.
Status CommandRelay::refuseLocalInfile(std::uint8_t connectorSeq) {
  connector_.WritePacket({}, connectorSeq);
  if (auto st = connector_.Flush(); !st) return fail("connection to the backend lost", st.error());
  tracker_.Start(COM_QUERY, connectorCaps_, false);
  for (;;) {
    auto f = connector_.ReadHeader();
    if (!f) return fail("connection to the backend lost", f.error());
    auto head = connector_.Peek(std::min(f->length, ReplyTracker::kHead));
    if (!head) return fail("connection to the backend lost", head.error());
    auto step = tracker_.Next(*head, f->length);
    if (!step) return fail(step.error());
    if (auto st = connector_.Skip(f->length); !st) return fail("connection to the backend lost", st.error());
    if (step->action == ReplyTracker::Action::LocalInfile) return fail("the Connector keeps asking for local files");
    if (step->last) return {};
  }
}

}  // namespace ombrix::sidecars::mysql
