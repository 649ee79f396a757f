#pragma once
// The process log (JSON lines) of a test's home, read back.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrix::fault {

struct LogLines {
  std::vector<nlohmann::json> records;
  std::vector<std::string> broken;  // lines that are not one JSON object each
};

LogLines parseLog(const std::string& text);
// Records with this message.
std::vector<nlohmann::json> withMessage(const std::string& text, std::string_view message);

}  // namespace ombrix::fault
