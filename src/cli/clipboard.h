#pragma once
// The desktop clipboard, through the first clipboard tool found while a display is set.
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace ombrix::cli {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Fails when no clipboard can be written.
  virtual Status Init() = 0;
  virtual Status Write(const std::string& text) = 0;
};

// The command that writes standard input to the clipboard: the first of wl-copy,
// xclip and xsel on PATH, or nothing when no display (DISPLAY or WAYLAND_DISPLAY) is set.
std::optional<std::vector<std::string>> clipboardCommand();

class SystemClipboard : public Clipboard {
 public:
  Status Init() override;
  Status Write(const std::string& text) override;

 private:
  std::vector<std::string> command_;
};

}  // namespace ombrix::cli
