/*
 * Builds and reads integers by shifting single bytes, so results depend neither on the host's byte
 * order nor on alignment. The free load and store functions do no bounds checks and leave them to
 * the caller. Reader adds them: a successful read shortens its view from the front, and a failed
 * one returns nullopt and leaves the position as it was.
 */
#pragma once
// Byte buffers and the little-endian integers of the wire format.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::sidecars::mongodb::codec {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void appendInt32(Bytes& out, std::int32_t v) {
  // The shifts are done on the unsigned value, lowest byte first: 258 is appended as 02 01 00 00.
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
inline void appendUint32(Bytes& out, std::uint32_t v) { appendInt32(out, static_cast<std::int32_t>(v)); }
inline void appendInt64(Bytes& out, std::int64_t v) {
  auto u = static_cast<std::uint64_t>(v);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
}
inline void appendBytes(Bytes& out, ByteView b) { out.insert(out.end(), b.begin(), b.end()); }
inline void appendText(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

inline std::uint32_t loadUint32(const std::uint8_t* p) {
  // Each byte is widened before its shift; otherwise p[3] << 24 would be done in a signed int and
  // could overflow it.
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
inline std::int32_t loadInt32(const std::uint8_t* p) { return static_cast<std::int32_t>(loadUint32(p)); }

// Overwrites 4 bytes at pos (the length placeholder of a header or section).
inline void storeInt32(Bytes& out, std::size_t pos, std::int32_t v) {
  // pos + 4 must not go past the end of out, since the bytes are overwritten in place and the
  // buffer does not grow.
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[pos + i] = static_cast<std::uint8_t>(u >> (8 * i));
}

inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline std::string toText(ByteView b) { return std::string(b.begin(), b.end()); }

// Bounded cursor over input that may be short or lying: every read checks what is left.
class Reader {
 public:
  // Only the view is kept, so the bytes must outlive the Reader and what rest and take return.
  explicit Reader(ByteView data) : data_(data) {}
  std::size_t remaining() const { return data_.size(); }
  ByteView rest() const { return data_; }

  std::optional<std::int32_t> int32() {
    if (data_.size() < 4) return std::nullopt;
    auto v = loadInt32(data_.data());
    data_ = data_.subspan(4);
    return v;
  }
  std::optional<std::uint32_t> uint32() {
    auto v = int32();
    if (!v) return std::nullopt;
    return static_cast<std::uint32_t>(*v);
  }
  std::optional<std::int64_t> int64() {
    if (data_.size() < 8) return std::nullopt;
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= std::uint64_t{data_[i]} << (8 * i);
    data_ = data_.subspan(8);
    return static_cast<std::int64_t>(u);
  }
  std::optional<std::uint8_t> byte() {
    if (data_.empty()) return std::nullopt;
    auto v = data_[0];
    data_ = data_.subspan(1);
    return v;
  }
  // Bytes up to the first NUL, which is consumed but not returned.
  std::optional<std::string> cstring() {
    // The empty case is split off because an empty span may hold a null pointer, which memchr must
    // not be given.
    const void* nul = data_.empty() ? nullptr : std::memchr(data_.data(), 0, data_.size());
    if (nul == nullptr) return std::nullopt;
    auto n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data_.data());
    std::string s(reinterpret_cast<const char*>(data_.data()), n);
    // For "ab", NUL, "c" n is 2, and skipping n + 1 bytes leaves just "c".
    data_ = data_.subspan(n + 1);
    return s;
  }
  std::optional<ByteView> take(std::size_t n) {
    if (data_.size() < n) return std::nullopt;
    auto v = data_.first(n);
    data_ = data_.subspan(n);
    return v;
  }

 private:
  ByteView data_;
};

}  // namespace ombrix::sidecars::mongodb::codec
