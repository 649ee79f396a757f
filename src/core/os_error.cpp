/*
 * Builds an Error from an errno value, lowering only the first letter of the strerror text, as in
 * "open /x: no such file or directory".
 */
#include "core/os_error.h"

#include <cctype>
#include <cstring>

namespace ombrix {

Error osError(const std::string& op, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error(op + " " + path + ": " + reason);
}

}  // namespace ombrix
