/*
 * Animates through messages: each accepted tick advances one frame and returns a command that
 * sends the next tick after the interval.
 */
#include "tui/spinner.h"

#include <atomic>

namespace ombrix::tui {
namespace {

// Atomic, so spinners created on different threads get different ids.
std::atomic<int> gNextId{1};

}  // namespace

SpinnerFrames LineSpinner() { return {{"|", "/", "-", "\\"}, std::chrono::milliseconds(100)}; }

SpinnerFrames DotSpinner() {
  return {{"⣾ ", "⣽ ", "⣻ ", "⢿ ", "⡿ ", "⣟ ", "⣯ ", "⣷ "}, std::chrono::milliseconds(100)};
}

Spinner::Spinner() : Spinner(LineSpinner()) {}

Spinner::Spinner(SpinnerFrames frames) : Frames(std::move(frames)), id_(gNextId++) {}

Cmd Spinner::Tick() const {
  return [id = id_, tag = tag_]() -> Msg { return SpinnerTickMsg{id, tag}; };
}

Cmd Spinner::Update(const Msg& msg) {
  const auto* tick = msg.As<SpinnerTickMsg>();
  // Accepting a tick raises the tag, so of two ticks tagged 5 the second is dropped and the
  // animation keeps its speed.
  if (!tick || tick->ID != id_ || tick->Tag != tag_) return {};
  if (!Frames.Frames.empty()) frame_ = (frame_ + 1) % Frames.Frames.size();
  ++tag_;
  return tui::Tick(Frames.Interval, [id = id_, tag = tag_](Clock::time_point) -> Msg { return SpinnerTickMsg{id, tag}; });
}

std::string Spinner::View() const {
  if (Frames.Frames.empty()) return "(error)";
  return Style.Render(Frames.Frames[frame_ % Frames.Frames.size()]);
}

}  // namespace ombrix::tui
