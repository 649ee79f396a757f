/*
 * Decides whether the terminal has a dark background, first from the COLORFGBG variable and
 * otherwise by asking the terminal itself. QueryBackground writes the question and collects input
 * until the answer, the timeout or end of input. It then cuts the replies out, so that keys typed
 * meanwhile survive as Leftover. DetectBackground does this once per process and stores the result
 * through SetHasDarkBackground.
 */
#include "tui/background.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "tui/color.h"

namespace ombrix::tui {
namespace {

// HSL lightness below one half counts as dark.
bool darkRgb(double r, double g, double b) {
  double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  return (hi + lo) / 2 < 0.5;
}

// Scales one to four hex digits by the largest value of that length, so "ff" is 255/255 = 1 and
// "8080" is 32896/65535, about 0.502.
std::optional<double> channel(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  unsigned v = 0;
  for (char c : hex) {
    int d = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  double max = static_cast<double>((1u << (4 * hex.size())) - 1);
  return v / max;
}

// The position of a whole cursor position report (ESC [ digits ; digits R).
std::optional<std::pair<std::size_t, std::size_t>> findPositionReport(std::string_view s) {
  for (std::size_t at = s.find("\x1b["); at != std::string_view::npos; at = s.find("\x1b[", at + 1)) {
    std::size_t j = at + 2;
    bool semi = false, digits = false;
    while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';')) {
      semi = semi || s[j] == ';';
      digits = true;
      ++j;
    }
    if (j < s.size() && s[j] == 'R' && semi && digits) return std::pair{at, j + 1 - at};
  }
  return std::nullopt;
}

// An unterminated reply counts as none, so a partial colour is not parsed.
std::optional<std::pair<std::size_t, std::size_t>> findBackgroundReply(std::string_view s) {
  std::size_t at = s.find("\x1b]11;");
  if (at == std::string_view::npos) return std::nullopt;
  for (std::size_t j = at; j < s.size(); ++j) {
    if (s[j] == '\x07') return std::pair{at, j + 1 - at};
    if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') return std::pair{at, j + 2 - at};
  }
  return std::nullopt;
}

}  // namespace

// Takes the field after the last semicolon: "15;0" gives 0, dark, and "0;15" gives 15, light. A
// word such as "default" gives no answer.
std::optional<bool> DarkFromColorFgBg(std::string_view value) {
  std::size_t semi = value.rfind(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view bg = value.substr(semi + 1);
  if (bg.empty() || bg.size() > 2) return std::nullopt;
  int n = 0;
  for (char c : bg) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > 15) return std::nullopt;
  // Of the sixteen palette colours, 7 and 9 to 15 count as light.
  return (n <= 6 || n == 8);
}

std::optional<bool> DarkFromBackgroundReply(std::string_view reply) {
  std::size_t at = reply.find("rgb:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = reply.substr(at + 4);
  std::size_t end = rest.find_first_of("\x07\x1b");
  rest = rest.substr(0, end);
  std::size_t s1 = rest.find('/');
  std::size_t s2 = s1 == std::string_view::npos ? s1 : rest.find('/', s1 + 1);
  if (s2 == std::string_view::npos) return std::nullopt;
  auto r = channel(rest.substr(0, s1));
  auto g = channel(rest.substr(s1 + 1, s2 - s1 - 1));
  auto b = channel(rest.substr(s2 + 1));
  if (!r || !g || !b) return std::nullopt;
  return darkRgb(*r, *g, *b);
}

BackgroundQuery QueryBackground(int inFd, int outFd, std::chrono::milliseconds timeout) {
  BackgroundQuery out;
  // The cursor position request acts as an end marker. Terminals answer in order, so a position
  // report without a colour reply before it means that no colour is coming, and the full timeout
  // need not pass. Neither reply ends in a newline, so inFd must not be in line-buffered mode.
  static constexpr std::string_view kAsk = "\x1b]11;?\x07\x1b[6n";
  if (::write(outFd, kAsk.data(), kAsk.size()) != static_cast<ssize_t>(kAsk.size())) return out;
  std::string buf;
  // A fixed end time, so that typed keys and interrupted calls cannot extend the wait.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!findPositionReport(buf)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{inFd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char chunk[256];
    ssize_t got = ::read(inFd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    buf.append(chunk, static_cast<std::size_t>(got));
  }
  if (auto bg = findBackgroundReply(buf)) {
    out.Dark = DarkFromBackgroundReply(std::string_view(buf).substr(bg->first, bg->second));
    buf.erase(bg->first, bg->second);
  }
  // Searched again because erasing the colour reply has shifted the offsets.
  if (auto pos = findPositionReport(buf)) buf.erase(pos->first, pos->second);
  out.Leftover = std::move(buf);
  return out;
}

std::string DetectBackground(int inFd, int outFd) {
  static std::mutex mu;
  static bool done = false;
  std::lock_guard lock(mu);
  if (done) return {};
  // Set before any work, so later calls return an empty string without asking again. The lock is
  // held throughout, so a concurrent caller waits for the first one to finish.
  done = true;
  if (const char* v = std::getenv("COLORFGBG")) {
    if (auto dark = DarkFromColorFgBg(v)) {
      SetHasDarkBackground(*dark);
      return {};
    }
  }
  auto q = QueryBackground(inFd, outFd, std::chrono::milliseconds(500));
  // No usable answer counts as dark. The returned bytes are input already taken from inFd, so the
  // caller has to process them or they are lost.
  SetHasDarkBackground(q.Dark.value_or(true));
  return q.Leftover;
}

}  // namespace ombrix::tui
