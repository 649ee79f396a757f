#pragma once
// RPC messages on a connection: each is a header frame followed by a record frame,
// a frame being a 4-byte big-endian length and that many bytes of JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

struct RequestHeader {
  std::string Method;  // "Ipc.GetAgent"
  uint64_t Seq = 0;
};

struct ResponseHeader {
  std::string Method;
  uint64_t Seq = 0;
  std::string Error;  // empty on success
};

// In the error of a frame, read or written, that is over the size limit.
inline constexpr std::string_view kFrameOverLimit = "exceeds the limit of";

// Never throws, whatever the strings hold (invalid UTF-8 is replaced).
std::string dumpJson(const nlohmann::json& j);

// Both frames of one message in one buffer, so that a single write sends it whole.
// Fails when a frame would exceed maxFrame.
Result<std::string> encodeRequest(const RequestHeader& h, const nlohmann::json& arg, std::size_t maxFrame);
Result<std::string> encodeResponse(const ResponseHeader& h, const nlohmann::json& reply, std::size_t maxFrame);

// The payload of one frame; a length beyond maxFrame fails before anything is allocated, and
// the buffer grows only as the bytes arrive.
Result<std::string> readFrame(Conn& conn, std::size_t maxFrame);

Result<nlohmann::json> parseJson(std::string_view bytes);
Result<RequestHeader> decodeRequestHeader(std::string_view bytes);
Result<ResponseHeader> decodeResponseHeader(std::string_view bytes);

}  // namespace ombrix::ipc
