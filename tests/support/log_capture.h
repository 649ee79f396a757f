#pragma once
// Collects log lines for a test's assertions while alive (kept among the test's artifacts when
// dropped); afterwards records go to standard error again at the level that was set before.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/log.h"

namespace ombrix::testing {

class LogCapture {
 public:
  // nullopt leaves the level to the test.
  explicit LogCapture(std::optional<log::Level> level = log::Level::Debug);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const;
  // One entry per record, newline included.
  std::vector<std::string> lines() const;
  bool has(std::string_view needle) const { return text().find(needle) != std::string::npos; }
  // has(), allowing for the moment an event loop holds the records of the messages it relays.
  bool waitFor(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(2)) const;
  std::vector<nlohmann::json> records() const;
  // Parsed records with this message, of any level or of this one.
  std::vector<nlohmann::json> find(std::string_view message) const;
  std::vector<nlohmann::json> find(std::string_view level, std::string_view message) const;
  // Forgets what was collected so far.
  void clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
  std::optional<log::Level> previous_;
};

}  // namespace ombrix::testing
