#pragma once
// Runs a model full-screen: reads keys, delivers messages, runs commands in the
// background, redraws what changed, and always gives the terminal back as it was.
#include <memory>
#include <stop_token>

#include "core/error.h"
#include "tui/model.h"
#include "tui/msg.h"

namespace ombrix::tui {

struct ProgramOptions {
  bool AltScreen = true;
  // -1: standard input/output when they are a terminal, else /dev/tty.
  int InputFd = -1;
  int OutputFd = -1;
  // Ask the terminal for its background unless COLORFGBG tells (once per process).
  bool DetectBackground = true;
  // A stop request ends the program as QuitMsg would.
  std::stop_token Stop;
  // The size reported when the output is not a terminal.
  int FallbackWidth = 80;
  int FallbackHeight = 24;
};

class Program {
 public:
  explicit Program(Model& model, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Until a QuitMsg, a stop request or a failure of the terminal. The model receives a
  // WindowSizeMsg first and on every size change.
  Status Run();
  // Delivers msg to the model's Update; from any thread, before or during Run.
  void Send(Msg msg);
  void Quit();

 private:
  struct Queue;
  struct Loop;
  Model& model_;
  ProgramOptions options_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace ombrix::tui
