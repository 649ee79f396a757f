#pragma once
// The command phase once both sides are signed in: each command of the local client is checked
// and passed to the Connector as it is, and the reply streams back packet by packet.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "sidecars/mysql/codec/reply_tracker.h"
#include "sidecars/mysql/packet_conn.h"

namespace ombrix::sidecars::mysql {

class CommandRelay {
 public:
  // Both connections as their sign-ins left them (with whatever was read ahead); clientCaps and
  // connectorCaps: as agreed on each hop; status: the Connector's after sign-in.
  CommandRelay(PacketConn& client, PacketConn& connector, std::uint32_t clientCaps, std::uint32_t connectorCaps,
               std::uint16_t status);

  // One command and its reply. Fails when the client quits, either connection breaks or either
  // side breaks the protocol.
  asio::awaitable<Status> RelayCommand();

 private:
  asio::awaitable<Status> readCommand();
  asio::awaitable<Status> answer(std::string payload);
  asio::awaitable<Status> relayReply(std::uint8_t command);
  asio::awaitable<Status> forward(std::size_t length, std::uint8_t& seq);
  asio::awaitable<Status> refuseLocalInfile(std::uint8_t connectorSeq);
  void logCommand(std::uint8_t command) const;

  PacketConn &client_, &connector_;
  std::uint32_t clientCaps_, connectorCaps_;
  ReplyTracker tracker_;
  std::string command_;       // reused for every command
  std::uint8_t frames_ = 0;   // of the current command
  std::unordered_map<std::uint32_t, std::uint16_t> paramCounts_;  // by the Connector's statement id
};

}  // namespace ombrix::sidecars::mysql
