#pragma once
// A yes/no question on the terminal.
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::cli {

class Prompt {
 public:
  virtual ~Prompt() = default;
  // Succeeds when the user accepts; a refusal or an interrupt is an error.
  virtual Status Confirm(const std::string& label, bool defaultYes) = 0;
};

// Whether a typed answer (without its line end) accepts.
bool acceptsAnswer(std::string_view answer, bool defaultYes);

// Asks on standard output and reads one line from standard input; Ctrl-C or the end of input
// counts as an interrupt.
class TerminalPrompt : public Prompt {
 public:
  Status Confirm(const std::string& label, bool defaultYes) override;
};

}  // namespace ombrix::cli
