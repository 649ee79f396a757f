/*
 * Writes and reads the integers and strings that MySQL packets are built from. Writer appends to a
 * string owned by the caller and returns itself, so fields chain in wire order. Reader moves a
 * position through a view and checks the bytes left before each step. The strings it returns are
 * views into the input, which must outlive them.
 */
#include "sidecars/mysql/codec/codec.h"

namespace ombrix::sidecars::mysql {

Writer& Writer::u8(std::uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}

Writer& Writer::u16(std::uint16_t v) { return u8(v & 0xff).u8(v >> 8); }
Writer& Writer::u24(std::uint32_t v) { return u8(v & 0xff).u8((v >> 8) & 0xff).u8((v >> 16) & 0xff); }
Writer& Writer::u32(std::uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
Writer& Writer::u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }

// Uses the shortest form. One byte holds values up to 250, since the first bytes from 251 on are
// markers; 300 becomes fc 2c 01.
Writer& Writer::lenencInt(std::uint64_t v) {
  if (v < 251) return u8(static_cast<std::uint8_t>(v));
  if (v < (1u << 16)) return u8(0xfc).u16(static_cast<std::uint16_t>(v));
  if (v < (1u << 24)) return u8(0xfd).u24(static_cast<std::uint32_t>(v));
  return u8(0xfe).u64(v);
}

Writer& Writer::lenencStr(std::string_view s) { return lenencInt(s.size()).bytes(s); }

Writer& Writer::nulStr(std::string_view s) { return bytes(s).u8(0); }

Writer& Writer::bytes(std::string_view s) {
  out_.append(s);
  return *this;
}

Writer& Writer::zeros(std::size_t n) {
  out_.append(n, '\0');
  return *this;
}

std::optional<std::uint8_t> Reader::u8() {
  if (left() < 1) return std::nullopt;
  return static_cast<std::uint8_t>(in_[pos_++]);
}

namespace {
// Lowest byte first: 61 62 reads as 0x6261. Each byte is widened to T before the shift, which a
// 64-bit value needs. A failed read leaves pos where it was.
template <class T>
std::optional<T> readLe(std::string_view in, std::size_t& pos, std::size_t n) {
  if (in.size() - pos < n) return std::nullopt;
  T v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<T>(static_cast<std::uint8_t>(in[pos + i])) << (8 * i);
  pos += n;
  return v;
}
}  // namespace

std::optional<std::uint16_t> Reader::u16() { return readLe<std::uint16_t>(in_, pos_, 2); }
std::optional<std::uint32_t> Reader::u24() { return readLe<std::uint32_t>(in_, pos_, 3); }
std::optional<std::uint32_t> Reader::u32() { return readLe<std::uint32_t>(in_, pos_, 4); }
std::optional<std::uint64_t> Reader::u64() { return readLe<std::uint64_t>(in_, pos_, 8); }

// The first byte stays consumed even when the bytes after it are missing.
std::optional<std::uint64_t> Reader::lenencInt(bool* isNull) {
  if (isNull) *isNull = false;
  auto first = u8();
  if (!first) return std::nullopt;
  switch (*first) {
    case 0xfb:
      if (isNull) *isNull = true;
      return std::nullopt;
    case 0xfc:
      return u16();
    case 0xfd:
      return u24();
    case 0xfe:
      return u64();
    case 0xff:
      return std::nullopt;
    default:
      return *first;
  }
}

// A zero length gives an empty view, while a NULL marker or a length past the end gives nullopt.
std::optional<std::string_view> Reader::lenencStr() {
  auto n = lenencInt();
  if (!n) return std::nullopt;
  return bytes(*n);
}

std::optional<std::string_view> Reader::nulStr() {
  auto end = in_.find('\0', pos_);
  if (end == std::string_view::npos) return std::nullopt;
  auto s = in_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return s;
}

std::optional<std::string_view> Reader::bytes(std::size_t n) {
  // Compared with what is left rather than added to pos_, so a huge length from the wire cannot
  // overflow.
  if (left() < n) return std::nullopt;
  auto s = in_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string_view Reader::rest() {
  auto s = in_.substr(pos_);
  pos_ = in_.size();
  return s;
}

}  // namespace ombrix::sidecars::mysql
