/*
 * Sorts the lines of a log text into JSON objects and the rest, and picks out objects by their
 * message.
 */
#include "log_records.h"

#include <sstream>

namespace ombrix::fault {

LogLines parseLog(const std::string& text) {
  LogLines out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The false turns parse exceptions off: a cut-off or blank line yields a discarded value,
    // which is not an object and so lands in broken.
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_object())
      out.records.push_back(std::move(j));
    else
      out.broken.push_back(line);
  }
  return out;
}

std::vector<nlohmann::json> withMessage(const std::string& text, std::string_view message) {
  std::vector<nlohmann::json> out;
  for (auto& r : parseLog(text).records)
    if (r.value("message", "") == message) out.push_back(r);
  return out;
}

}  // namespace ombrix::fault
