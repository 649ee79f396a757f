#pragma once
// The terminal while a program owns it: raw input, the alternate screen, a hidden cursor.
// Whatever happens (return, exception, exit, a terminating or fatal signal) the terminal
// is put back as it was found. One at a time per process.
#include <utility>

#include "core/error.h"

namespace ombrix::tui {

class Terminal {
 public:
  Terminal(int inFd, int outFd, bool altScreen);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode (when the input is a terminal), alternate screen, hidden cursor, and the
  // signal handlers that restore all that before the signal takes its course.
  Status Start();
  // Modes back as found, for a child program that takes over the terminal.
  void Release();
  // Raw mode and alternate screen again after Release.
  Status Resume();
  // Release and put the signal handlers back; safe to call more than once.
  void Stop();
  // SIGWINCH writes one byte 'w' here.
  void SetWakeFd(int fd);
  // Columns and lines; {0, 0} when neither descriptor is a terminal.
  std::pair<int, int> Size() const;

 private:
  int in_, out_;
  bool alt_;
  bool started_ = false;
};

// Writes all of data, retrying after interruptions; false on an error.
bool WriteAll(int fd, const char* data, std::size_t size);

}  // namespace ombrix::tui
