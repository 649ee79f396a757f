#pragma once
// Message bodies to messages and back; framing and buffering live in the readers and writers.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/postgres/codec/messages.h"

namespace ombrix::sidecars::postgres::codec {

// A first message's body: everything after its length word.
Result<FrontendMessage> decodeStartup(std::string_view body);
// A regular client message; authType (the last authentication request code) says how 'p' reads.
Result<FrontendMessage> decodeFrontend(char type, std::string_view body, std::uint32_t authType);
Result<BackendMessage> decodeBackend(char type, std::string_view body);
// The name of the message a frame of this type is, without decoding it: what decode would
// give. Null for an unknown type, and for the server's authentication requests ('R'), which
// only their body tells apart.
const char* frontendName(char type, std::uint32_t authType);
const char* backendName(char type);

// Appends the whole message (type byte and length word included); on failure nothing is appended.
Status encodeTo(std::string& out, const FrontendMessage& m);
Status encodeTo(std::string& out, const BackendMessage& m);

template <class V>
Result<std::string> encode(const V& m) {
  std::string out;
  if (auto st = encodeTo(out, m); !st) return fail(st.error());
  return out;
}

}  // namespace ombrix::sidecars::postgres::codec
