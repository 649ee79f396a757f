#pragma once
// How long a message a peer may announce; the length word alone is never trusted.
#include <cstdint>

namespace ombrix::sidecars::postgres::codec {

struct Limits {
  // The server's own cap on a first message.
  std::uint32_t maxStartupMessage = 10000;
  // Length word included; PostgreSQL never sends or accepts more than 1 GiB in one message.
  std::uint32_t maxMessage = 1u << 30;
};

}  // namespace ombrix::sidecars::postgres::codec
