#pragma once
// Big-endian integers and NUL-terminated strings inside a message body.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::sidecars::postgres::codec {

// A column value or argument: nullopt is SQL NULL (length -1 on the wire).
using NullableBytes = std::optional<std::string>;

// Reads fields in order; a short or malformed body makes every later read fail quietly,
// so a decoder checks ok() once at the end.
class BodyReader {
 public:
  explicit BodyReader(std::string_view body) : rest_(body) {}

  std::uint8_t u8();
  std::int16_t i16();
  std::uint16_t u16() { return static_cast<std::uint16_t>(i16()); }
  std::int32_t i32();
  std::uint32_t u32() { return static_cast<std::uint32_t>(i32()); }
  std::string cstring();
  std::string bytes(std::size_t n);
  // Length-prefixed value; -1 is NULL.
  NullableBytes nullableBytes();
  std::string rest();
  // A list length; a negative one makes the body malformed.
  std::size_t count16();
  std::size_t count32();

  bool ok() const { return ok_; }
  // Whole body read and nothing malformed.
  bool done() const { return ok_ && rest_.empty(); }
  std::size_t remaining() const { return rest_.size(); }

 private:
  bool take(std::size_t n, std::string_view& out);
  std::string_view rest_;
  bool ok_ = true;
};

// Appends one message; the length word is filled in by finish().
class BodyWriter {
 public:
  explicit BodyWriter(std::string& out) : out_(out) {}

  // type 0: an untyped first message.
  void begin(char type);
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void i16(std::int16_t v);
  void u16(std::uint16_t v) { i16(static_cast<std::int16_t>(v)); }
  void i32(std::int32_t v);
  void u32(std::uint32_t v) { i32(static_cast<std::int32_t>(v)); }
  // A string with a NUL inside cannot be framed; the message fails to encode.
  void cstring(std::string_view s);
  void bytes(std::string_view s) { out_.append(s); }
  void nullableBytes(const NullableBytes& v);
  // A list length that must fit the 16-bit count of the wire.
  void count16(std::size_t n);
  Status finish();

 private:
  std::string& out_;
  std::size_t start_ = 0;
  std::size_t lengthAt_ = 0;
  std::string problem_;
};

}  // namespace ombrix::sidecars::postgres::codec
