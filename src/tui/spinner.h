#pragma once
// An animated frame that shows work in progress.
#include <chrono>
#include <string>
#include <vector>

#include "tui/msg.h"
#include "tui/style.h"

namespace ombrix::tui {

struct SpinnerFrames {
  std::vector<std::string> Frames;
  Clock::duration Interval;
};

// "|", "/", "-", "\" at 100 ms a frame.
SpinnerFrames LineSpinner();
// Braille dots at 100 ms a frame.
SpinnerFrames DotSpinner();

struct SpinnerTickMsg {
  int ID = 0;
  int Tag = 0;
};

class Spinner {
 public:
  Spinner();
  explicit Spinner(SpinnerFrames frames);

  SpinnerFrames Frames;
  tui::Style Style;

  int ID() const { return id_; }
  // Starts the animation (or restarts it: older ticks are then ignored).
  Cmd Tick() const;
  // Advances on this spinner's own ticks and schedules the next; ignores everything else.
  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  int id_;
  int tag_ = 0;
  std::size_t frame_ = 0;
};

}  // namespace ombrix::tui
