#pragma once
// What the proxy does with each command of the local client once both sides are signed in.
#include <cstdint>
#include <string>

namespace ombrix::sidecars::mysql {

enum class CommandRoute {
  Relay,         // to the Connector; its reply goes back
  RelayNoReply,  // to the Connector, which answers nothing (closing a statement, long data)
  Ping,          // answered here with OK
  Quit,          // ends the session
  Refuse,        // answered here with "command N not supported"
};

CommandRoute RouteOf(std::uint8_t command);

// A COM_STMT_EXECUTE made fit for the Connector, for a statement of paramCount parameters: no
// cursor (the proxy refuses COM_STMT_FETCH, so rows must come at once), and JSON parameters as
// strings (clients send JSON to what they take for MySQL 8; MariaDB refuses that type).
void ExecuteForConnector(std::string& executePayload, std::uint16_t paramCount);

}  // namespace ombrix::sidecars::mysql
