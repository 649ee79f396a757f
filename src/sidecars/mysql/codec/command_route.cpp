#include "sidecars/mysql/codec/command_route.h"

#include "sidecars/mysql/codec/protocol.h"

namespace ombrix::sidecars::mysql {

CommandRoute RouteOf(std::uint8_t command) {
  switch (command) {
    case COM_INIT_DB:
    case COM_QUERY:
    case COM_FIELD_LIST:
    case COM_STMT_PREPARE:
    case COM_STMT_EXECUTE:
    case COM_STMT_RESET:
      return CommandRoute::Relay;
    case COM_STMT_CLOSE:
    case COM_STMT_SEND_LONG_DATA:
      return CommandRoute::RelayNoReply;
    case COM_PING:
      return CommandRoute::Ping;
    case COM_QUIT:
      return CommandRoute::Quit;
    default:
      return CommandRoute::Refuse;
  }
}

void ExecuteForConnector(std::string& p, std::uint16_t paramCount) {
  // command byte, statement id (4), flags (the low three bits are the cursor type), iterations (4),
  // null bitmap, new-parameters-bound flag, then a type and a flags byte per parameter.
  if (p.size() > 5) p[5] = static_cast<char>(static_cast<std::uint8_t>(p[5]) & ~0x07u);
  if (!paramCount) return;
  std::size_t bound = 10 + (paramCount + 7u) / 8u;
  if (p.size() <= bound || p[bound] != 1) return;
  for (std::size_t i = 0, t = bound + 1; i < paramCount && t < p.size(); ++i, t += 2)
    if (static_cast<std::uint8_t>(p[t]) == TYPE_JSON) p[t] = static_cast<char>(TYPE_STRING);
}

}  // namespace ombrix::sidecars::mysql
