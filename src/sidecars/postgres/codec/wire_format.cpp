/*
 * Reads and writes the primitive values inside message bodies, with integers in big-endian order.
 * The reader consumes rest_ from the front and remembers a failure in ok_, so a decoder can read
 * several fields and check once at the end. The writer expects begin, then the fields, then
 * finish; it notes the first problem and lets finish report it.
 */
#include "sidecars/postgres/codec/wire_format.h"

#include <cstring>
#include <limits>

namespace ombrix::sidecars::postgres::codec {

// After one failure every later take fails too, even if enough bytes remain. out is a view into
// the body and is set only on success.
bool BodyReader::take(std::size_t n, std::string_view& out) {
  if (!ok_ || rest_.size() < n) {
    ok_ = false;
    return false;
  }
  out = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

std::uint8_t BodyReader::u8() {
  std::string_view b;
  return take(1, b) ? static_cast<std::uint8_t>(b[0]) : 0;
}

std::int16_t BodyReader::i16() {
  std::string_view b;
  if (!take(2, b)) return 0;
  // Assembled unsigned and converted last: bytes ff fe give 0xfffe, which is -2.
  auto u = static_cast<std::uint16_t>((static_cast<std::uint8_t>(b[0]) << 8) | static_cast<std::uint8_t>(b[1]));
  return static_cast<std::int16_t>(u);
}

std::int32_t BodyReader::i32() {
  std::string_view b;
  if (!take(4, b)) return 0;
  std::uint32_t u = 0;
  for (char c : b) u = (u << 8) | static_cast<std::uint8_t>(c);
  return static_cast<std::int32_t>(u);
}

std::string BodyReader::cstring() {
  if (!ok_) return {};
  auto nul = rest_.find('\0');
  if (nul == std::string_view::npos) {
    ok_ = false;
    return {};
  }
  std::string s(rest_.substr(0, nul));
  rest_.remove_prefix(nul + 1);
  return s;
}

std::string BodyReader::bytes(std::size_t n) {
  std::string_view b;
  return take(n, b) ? std::string(b) : std::string();
}

NullableBytes BodyReader::nullableBytes() {
  std::int32_t n = i32();
  // i32 returns 0 on failure, which would otherwise pass for an empty value instead of null.
  if (!ok_) return std::nullopt;
  if (n == -1) return std::nullopt;
  if (n < 0) {
    ok_ = false;
    return std::nullopt;
  }
  // A length beyond the remaining bytes makes take fail, so nothing is allocated for it.
  return bytes(static_cast<std::size_t>(n));
}

std::size_t BodyReader::count16() {
  std::int16_t n = i16();
  if (n < 0) ok_ = false;
  // Zero on failure keeps a caller's loop over the entries from running.
  return ok_ ? static_cast<std::size_t>(n) : 0;
}

std::size_t BodyReader::count32() {
  std::int32_t n = i32();
  if (n < 0) ok_ = false;
  return ok_ ? static_cast<std::size_t>(n) : 0;
}

std::string BodyReader::rest() {
  std::string s(rest_);
  rest_ = {};
  return s;
}

// Type 0 writes no type byte, as startup messages need. The zeros hold the place of the length
// until finish knows it. For 'Q' in an empty buffer start_ is 0 and lengthAt_ is 1.
void BodyWriter::begin(char type) {
  start_ = out_.size();
  if (type != 0) out_.push_back(type);
  lengthAt_ = out_.size();
  out_.append(4, '\0');
}

void BodyWriter::i16(std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  out_.push_back(static_cast<char>(u >> 8));
  out_.push_back(static_cast<char>(u & 0xff));
}

void BodyWriter::i32(std::int32_t v) {
  auto u = static_cast<std::uint32_t>(v);
  for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<char>((u >> shift) & 0xff));
}

void BodyWriter::cstring(std::string_view s) {
  // A NUL inside would end the string early for the receiver. The bytes are still appended; finish
  // removes them.
  if (s.find('\0') != std::string_view::npos && problem_.empty()) problem_ = "string contains a NUL byte";
  out_.append(s);
  out_.push_back('\0');
}

void BodyWriter::nullableBytes(const NullableBytes& v) {
  if (!v) {
    i32(-1);
    return;
  }
  if (v->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) && problem_.empty())
    problem_ = "value too long";
  i32(static_cast<std::int32_t>(v->size()));
  out_.append(*v);
}

void BodyWriter::count16(std::size_t n) {
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()) && problem_.empty())
    problem_ = "too many entries";
  i16(static_cast<std::int16_t>(n));
}

// The length covers its own word but not the type byte: 'Q' with the string "a" takes 7 bytes and
// announces 6.
Status BodyWriter::finish() {
  std::size_t length = out_.size() - lengthAt_;
  if (length > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) && problem_.empty())
    problem_ = "message too long";
  if (!problem_.empty()) {
    // Cuts back to where this message began, so earlier messages in the same buffer survive.
    out_.resize(start_);
    return fail("cannot encode message: " + problem_);
  }
  auto u = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i) out_[lengthAt_ + static_cast<std::size_t>(i)] = static_cast<char>((u >> (24 - 8 * i)) & 0xff);
  return {};
}

}  // namespace ombrix::sidecars::postgres::codec
