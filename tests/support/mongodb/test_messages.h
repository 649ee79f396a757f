#pragma once
// Test-only builders of documents and wire messages from raw parts.
#include <bson/bson.h>

#include <initializer_list>
#include <string_view>

#include "sidecars/mongodb/codec/bytes.h"

namespace ombrix::sidecars::mongodb::codec::testing {

// Takes a bson_t from BCON_NEW and returns its bytes.
inline Bytes docBytes(bson_t* b) {
  Bytes out(bson_get_data(b), bson_get_data(b) + b->len);
  bson_destroy(b);
  return out;
}

// Concatenation of byte runs, for writing bodies field by field.
struct Parts {
  Bytes out;
  Parts& i32(std::int32_t v) { appendInt32(out, v); return *this; }
  Parts& u32(std::uint32_t v) { appendUint32(out, v); return *this; }
  Parts& i64(std::int64_t v) { appendInt64(out, v); return *this; }
  Parts& byte(std::uint8_t v) { out.push_back(v); return *this; }
  Parts& cstr(std::string_view s) { appendText(out, s); out.push_back(0); return *this; }
  Parts& raw(ByteView b) { appendBytes(out, b); return *this; }
  Parts& text(std::string_view s) { appendText(out, s); return *this; }
};

// A whole message whose length word counts exactly the bytes given.
inline Bytes wireMessage(std::int32_t reqID, std::int32_t responseTo, std::int32_t opCode, ByteView body) {
  Bytes wm;
  appendInt32(wm, static_cast<std::int32_t>(16 + body.size()));
  appendInt32(wm, reqID);
  appendInt32(wm, responseTo);
  appendInt32(wm, opCode);
  appendBytes(wm, body);
  return wm;
}

}  // namespace ombrix::sidecars::mongodb::codec::testing
