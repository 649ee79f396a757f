#pragma once
// Little-endian integers and length-encoded values as the protocol lays them out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::sidecars::mysql {

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  Writer& u8(std::uint8_t v);
  Writer& u16(std::uint16_t v);
  Writer& u24(std::uint32_t v);
  Writer& u32(std::uint32_t v);
  Writer& u64(std::uint64_t v);
  Writer& lenencInt(std::uint64_t v);
  Writer& lenencStr(std::string_view s);
  Writer& nulStr(std::string_view s);
  Writer& bytes(std::string_view s);
  Writer& zeros(std::size_t n);

 private:
  std::string& out_;
};

// Reads from a payload; every read fails (nullopt) instead of running past the end.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u24();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  // nullopt also for the NULL marker 0xfb; isNull tells the two apart.
  std::optional<std::uint64_t> lenencInt(bool* isNull = nullptr);
  std::optional<std::string_view> lenencStr();
  // Up to the next NUL (consumed); fails when none follows.
  std::optional<std::string_view> nulStr();
  std::optional<std::string_view> bytes(std::size_t n);
  std::string_view rest();
  std::size_t left() const { return in_.size() - pos_; }
  bool empty() const { return left() == 0; }

 private:
  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace ombrix::sidecars::mysql
