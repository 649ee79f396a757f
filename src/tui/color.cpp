/*
 * Parses hex colours and chooses between a colour's light and dark value by one flag shared by the
 * whole process. Resolve() reads that flag on each call, so a change shows the next time a colour
 * is resolved. An empty value fails to parse, which is how an unset colour comes out as none.
 */
#include "tui/color.h"

#include <atomic>

namespace ombrix::tui {
namespace {

std::atomic<bool> gDark{true};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<RGB> ParseHex(std::string_view hex) {
  if (hex.empty() || hex[0] != '#') return std::nullopt;
  hex.remove_prefix(1);
  if (hex.size() != 6 && hex.size() != 3) return std::nullopt;
  int d[6];
  for (std::size_t i = 0; i < hex.size(); ++i) {
    d[i] = hexDigit(hex[i]);
    if (d[i] < 0) return std::nullopt;
  }
  auto byte = [](int hi, int lo) { return static_cast<std::uint8_t>(hi * 16 + lo); };
  // The short form doubles each digit: #f80 gives 255, 136, 0.
  if (hex.size() == 3) return RGB{byte(d[0], d[0]), byte(d[1], d[1]), byte(d[2], d[2])};
  return RGB{byte(d[0], d[1]), byte(d[2], d[3]), byte(d[4], d[5])};
}

std::optional<RGB> TerminalColor::Resolve() const { return Resolve(HasDarkBackground()); }

std::optional<RGB> TerminalColor::Resolve(bool darkBackground) const {
  return ParseHex(darkBackground ? dark_ : light_);
}

bool HasDarkBackground() { return gDark.load(std::memory_order_relaxed); }
void SetHasDarkBackground(bool dark) { gDark.store(dark, std::memory_order_relaxed); }

}  // namespace ombrix::tui
