#pragma once
// Colours of styled text: none, one 24-bit colour, or a pair chosen by the terminal's
// background (the light value on light backgrounds, the dark value on dark ones).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::tui {

struct RGB {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// "#RRGGBB" or "#RGB"; anything else is no colour.
std::optional<RGB> ParseHex(std::string_view hex);

struct AdaptiveColor {
  std::string Light;
  std::string Dark;
};

class TerminalColor {
 public:
  TerminalColor() = default;  // no colour
  TerminalColor(const char* hex) : light_(hex), dark_(hex) {}
  TerminalColor(std::string hex) : light_(hex), dark_(std::move(hex)) {}
  TerminalColor(const AdaptiveColor& c) : light_(c.Light), dark_(c.Dark) {}

  bool IsSet() const { return !light_.empty() || !dark_.empty(); }
  // The value for the current background (see HasDarkBackground).
  std::optional<RGB> Resolve() const;
  std::optional<RGB> Resolve(bool darkBackground) const;
  friend bool operator==(const TerminalColor&, const TerminalColor&) = default;

 private:
  std::string light_, dark_;
};

// The background the adaptive colours assume: dark until told otherwise.
bool HasDarkBackground();
void SetHasDarkBackground(bool dark);

}  // namespace ombrix::tui
