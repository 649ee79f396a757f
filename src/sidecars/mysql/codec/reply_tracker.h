#pragma once
// Where the Connector's reply to one command ends, packet by packet, so that replies stream
// through without being read whole; and what the local client must see of each packet when
// the two hops agreed on different end-of-rows markers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars::mysql {

class ReplyTracker {
 public:
  // Bytes of a packet's start that tell its kind and status (the longest is an OK packet's).
  static constexpr std::size_t kHead = 32;

  enum class Action {
    Forward,      // pass it on as it is
    Drop,         // an EOF the client, with CLIENT_DEPRECATE_EOF, does not expect
    AsOk,         // an EOF that ends rows: the client expects an OK packet (Ok())
    LocalInfile,  // the Connector asks for a local file
  };
  struct Step {
    Action action = Action::Forward;
    bool last = false;  // the reply ends with this packet
  };

  // connectorCaps: agreed with the Connector. eofToOk: the client agreed CLIENT_DEPRECATE_EOF and
  // the Connector did not.
  void Start(std::uint8_t command, std::uint32_t connectorCaps, bool eofToOk);
  // The next whole packet's first min(length, kHead) bytes and its length (0xffffff: the first
  // frame of a split packet).
  Result<Step> Next(std::string_view head, std::size_t length);

  // The server status as the last OK or EOF packet left it.
  std::uint16_t status() const { return status_; }
  void setStatus(std::uint16_t s) { status_ = s; }
  // The OK packet that stands for the EOF of an AsOk step.
  std::string Ok() const;

 private:
  enum class State { First, Columns, ColumnsEof, Rows, Params, ParamsEof, PrepColumns, PrepColumnsEof, FieldList };
  Result<Step> first(std::string_view head, std::size_t length);
  Result<Step> endOfDefinitions(std::string_view head, std::size_t length, State next);
  Step afterDefinitions(State next);

  std::uint8_t command_ = 0;
  bool deprecateEof_ = false;
  bool eofToOk_ = false;
  State state_ = State::First;
  std::uint64_t left_ = 0;           // definitions still to come
  std::uint16_t prepColumns_ = 0;    // after the parameters of a prepared statement
  std::uint16_t status_ = 0;
  std::uint16_t warnings_ = 0;
};

}  // namespace ombrix::sidecars::mysql
