#pragma once
// Connect protocol errors: a code name, its HTTP status and the JSON error body.
#include <string>

namespace ombrix::devplane {

struct ConnectError {
  std::string code;     // "unauthenticated", "invalid_argument", ...
  std::string message;

  // The HTTP status the protocol assigns to the code (500 for unknown codes).
  int httpStatus() const;
  // {"code": "...", "message": "..."}
  std::string json() const;
};

int httpStatusForCode(const std::string& code);

}  // namespace ombrix::devplane
