#pragma once
// Turns bytes read from the terminal into key presses.
#include <string>
#include <string_view>
#include <vector>

#include "tui/key.h"

namespace ombrix::tui {

class KeyDecoder {
 public:
  // The keys completed by these bytes. A sequence cut off at the end (a lone Escape, half
  // a CSI, part of a UTF-8 character) waits for the next bytes or for Flush.
  std::vector<KeyMsg> Feed(std::string_view bytes);
  // Something is waiting; the caller flushes when no more bytes come soon.
  bool Pending() const { return !buffer_.empty(); }
  // Takes what waits as complete: a lone Escape is the Escape key.
  std::vector<KeyMsg> Flush();

 private:
  std::vector<KeyMsg> decode(bool final);
  std::string buffer_;
};

}  // namespace ombrix::tui
