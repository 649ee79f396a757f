#pragma once
// The one-line HTTP upgrade every connection starts with, both halves.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

inline constexpr const char* kRpcPath = "/_ombrix_/rpc";
inline constexpr const char* kConnectedReason = "Connected to Ombrix IPC";
inline constexpr const char* kDebugPath = "/debug/rpc";

// A silent, slow or flooding peer must not hold a thread: both bounds apply to the whole
// handshake, not to each read.
inline constexpr std::size_t kMaxHandshakeBytes = 4096;
inline constexpr std::chrono::milliseconds kHandshakeTimeout{10000};

// "200 Connected to Ombrix IPC": the status text a client accepts, nothing else.
std::string acceptStatus();

// Client half: "CONNECT <path> HTTP/1.0\n\n", then one response whose status must be exactly
// acceptStatus(); otherwise "unexpected HTTP response: <status as received>".
Status performHTTPHandshake(Conn& conn);

struct HttpRequest {
  std::string Method;
  std::string Path;
  std::string Proto;
};

// Server half: the request line and headers, within kMaxHandshakeBytes and before the deadline
// (kHandshakeTimeout from now without one).
Result<HttpRequest> readHandshakeRequest(Conn& conn, std::optional<Deadline> deadline = std::nullopt);

// A complete HTTP/1.0 response that ends the connection (errors and the status page).
std::string httpResponse(int code, std::string_view reason, std::string_view contentType, std::string_view body);

}  // namespace ombrix::ipc
