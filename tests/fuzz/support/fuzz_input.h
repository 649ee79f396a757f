#pragma once
// Takes choices and pieces off the front of a fuzz input; past its end, zeros and empties.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ombrix::fuzz {

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
  // Up to n bytes.
  std::string_view bytes(std::size_t n) {
    auto out = rest_.substr(0, n);
    rest_.remove_prefix(out.size());
    return out;
  }
  // A piece whose length comes first (one byte).
  std::string_view piece() { return bytes(byte()); }
  std::string_view rest() {
    auto out = rest_;
    rest_ = {};
    return out;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

}  // namespace ombrix::fuzz
