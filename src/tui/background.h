#pragma once
// Learning whether the terminal's background is dark: COLORFGBG, else a query of the
// terminal's background colour, else dark.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace ombrix::tui {

// "fg;bg" (or "fg;x;bg"): the last field is an ANSI colour number.
std::optional<bool> DarkFromColorFgBg(std::string_view value);
// The terminal's answer to OSC 11: "ESC ] 11 ; rgb:RRRR/GGGG/BBBB" ended by BEL or ST,
// with 1 to 4 hex digits per channel.
std::optional<bool> DarkFromBackgroundReply(std::string_view reply);

struct BackgroundQuery {
  std::optional<bool> Dark;  // nullopt when the terminal did not say
  std::string Leftover;      // other input read meanwhile (keys typed ahead)
};

// Asks the terminal (already in raw mode) for its background colour, followed by a
// cursor position request that every terminal answers, so a terminal that ignores the
// first question costs one round trip rather than the whole timeout.
BackgroundQuery QueryBackground(int inFd, int outFd, std::chrono::milliseconds timeout);

// Sets HasDarkBackground from COLORFGBG or, when that is unset or unclear, from a query
// (no answer: dark). Done once per process; returns input read meanwhile.
std::string DetectBackground(int inFd, int outFd);

}  // namespace ombrix::tui
