#pragma once
// What a program runs: state changed only by Update, on the UI thread.
#include <string>

#include "tui/msg.h"

namespace ombrix::tui {

class Model {
 public:
  virtual ~Model() = default;
  // The first command, run once the terminal is ready.
  virtual Cmd Init() = 0;
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole screen's text.
  virtual std::string View() const = 0;
};

}  // namespace ombrix::tui
