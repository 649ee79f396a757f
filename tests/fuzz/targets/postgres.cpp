// PostgreSQL protocol 3.0 both ways: the proxy reading a client (first messages, then regular
// ones under each authentication state) and reading a server. Every message that decodes must
// encode back to the bytes it came from (errors and notices: to bytes that decode the same).
// First byte: bit 0 picks the direction, the rest the authentication state.
#include <array>
#include <cstdint>
#include <memory>
#include <variant>

#include "check.h"
#include "fuzz_input.h"
#include "sidecars/common/stream.h"
#include "sidecars/postgres/codec/backend.h"
#include "sidecars/postgres/codec/codec.h"
#include "sidecars/postgres/codec/frontend.h"
#include "sidecars/postgres/codec/message_json.h"
#include "socket_feed.h"

namespace {

using namespace ombrix;
using namespace ombrix::sidecars::postgres::codec;

constexpr int kMaxMessages = 64;
constexpr std::array<std::uint32_t, 8> kAuthStates = {kAuthOk,   kAuthCleartextPassword, kAuthMD5Password,
                                                      kAuthSASL, kAuthSASLContinue,      kAuthSASLFinal,
                                                      kAuthGSS,  kAuthSSPI};

std::uint32_t be32(std::string_view s) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[i]);
  return v;
}

// The next whole message of the input at `at` (typed or a first message), moving past it.
std::string_view nextFrame(std::string_view input, std::size_t& at, bool typed) {
  std::size_t lengthAt = at + (typed ? 1 : 0);
  std::size_t end = lengthAt + be32(input.substr(lengthAt, 4));
  auto frame = input.substr(at, end - at);
  at = end;
  return frame;
}

bool normalizedOnEncode(const BackendMessage& m) {
  // Fields without a value are left out when encoding.
  return std::holds_alternative<ErrorResponse>(m) || std::holds_alternative<NoticeResponse>(m);
}
bool normalizedOnEncode(const FrontendMessage&) { return false; }

Result<FrontendMessage> redecode(std::string_view wire, const FrontendMessage&, std::uint32_t authType, bool typed) {
  if (!typed) return decodeStartup(wire.substr(4));
  return decodeFrontend(wire[0], wire.substr(5), authType);
}
Result<BackendMessage> redecode(std::string_view wire, const BackendMessage&, std::uint32_t, bool) {
  return decodeBackend(wire[0], wire.substr(5));
}

template <class Message>
void checkRoundTrip(const Message& m, std::string_view frame, std::uint32_t authType, bool typed) {
  (void)toJson(m);
  auto wire = encode(m);
  FUZZ_CHECK(wire.has_value(), "a decoded message encodes");
  if (!normalizedOnEncode(m)) {
    FUZZ_CHECK(*wire == frame, "a decoded message encodes to its own bytes");
    return;
  }
  auto again = redecode(*wire, m, authType, typed);
  FUZZ_CHECK(again.has_value(), "an encoded message decodes");
  auto wire2 = encode(*again);
  FUZZ_CHECK(wire2 && *wire2 == *wire, "encoding is stable after one round");
}

void serverRole(std::string_view input, std::uint32_t authType) {
  fuzz::SocketFeed feed(input);
  Backend backend(std::make_shared<sidecars::Stream>(feed.release()));
  backend.SetAuthType(authType);
  std::size_t at = 0;
  // Encryption requests are refused and followed by another first message.
  for (int i = 0;; ++i) {
    auto first = backend.ReceiveStartupMessage();
    if (!first) return;
    auto frame = nextFrame(input, at, false);
    if (auto* s = std::get_if<StartupMessage>(&*first)) (void)parametersJson(*s);
    checkRoundTrip(*first, frame, authType, false);
    bool encryption = std::holds_alternative<SSLRequest>(*first) || std::holds_alternative<GSSEncRequest>(*first);
    if (!encryption || i == 2) break;
  }
  for (int i = 0; i < kMaxMessages; ++i) {
    bool buffered = backend.HasBufferedMessage();
    auto m = backend.Receive();
    FUZZ_CHECK(!buffered || m || !m.error().text().ends_with("EOF"), "a buffered message is there whole");
    if (!m) return;
    checkRoundTrip(*m, nextFrame(input, at, true), authType, true);
  }
}

void clientRole(std::string_view input, bool askedForEncryption) {
  fuzz::SocketFeed feed(input);
  Frontend frontend(std::make_shared<sidecars::Stream>(feed.release()));
  std::size_t at = 0;
  if (askedForEncryption) {
    if (!frontend.ReceiveEncryptionAnswer()) return;
    at = 1;
  }
  for (int i = 0; i < kMaxMessages; ++i) {
    auto m = frontend.Receive();
    if (!m) return;
    checkRoundTrip(*m, nextFrame(input, at, true), 0, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.byte();
  if (mode & 1) clientRole(in.rest(), mode & 2);
  else serverRole(in.rest(), kAuthStates[(mode >> 1) % kAuthStates.size()]);
  return 0;
}
