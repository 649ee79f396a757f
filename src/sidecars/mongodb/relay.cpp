#include "sidecars/mongodb/relay.h"

#include <string>

#include "sidecars/mongodb/codec/decode.h"

namespace ombrix::sidecars::mongodb {
namespace {

// Passing on smaller pieces would cost more system calls than the overlap saves.
constexpr std::size_t kForwardChunk = 256 * 1024;

}  // namespace

Status relayMessages(ConnStream& from, codec::Stream& to, std::size_t maxMessageLength) {
  for (;;) {
    std::uint8_t lengthWord[4];
    if (auto st = from.ReadFull(lengthWord); !st) return st;
    std::int32_t length = codec::loadInt32(lengthWord);
    // The codec's own framing checks and texts.
    if (length < 4) return fail("malformed wire message: insufficient bytes");
    if (static_cast<std::size_t>(length) > maxMessageLength)
      return fail("malformed wire message: message length " + std::to_string(length) + " exceeds the maximum of " +
                  std::to_string(maxMessageLength) + " bytes");
    codec::Bytes wm(static_cast<std::size_t>(length));
    std::copy(lengthWord, lengthWord + 4, wm.begin());
    std::size_t got = 4, sent = 0;
    while (got < wm.size()) {
      auto n = from.ReadSome(std::span(wm).subspan(got));
      if (!n) return fail(n.error());
      if (*n == 0) return fail("unexpected EOF");
      got += *n;
      if (got < wm.size() && got - sent >= kForwardChunk) {
        if (auto st = to.WriteAll(std::span(wm).subspan(sent, got - sent)); !st) return st;
        sent = got;
      }
    }
    if (auto op = codec::Decode(wm); !op) return fail(op.error());
    if (auto st = to.WriteAll(std::span(wm).subspan(sent)); !st) return st;
  }
}

}  // namespace ombrix::sidecars::mongodb
