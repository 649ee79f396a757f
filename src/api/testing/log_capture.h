#pragma once
// The command-line tests still name the capture here; it lives in tests/support.
#include <optional>

// Angle brackets: the quoted form would find this file again.
#include <log_capture.h>

namespace ombrix::api::testing {

// Leaves the level to the test, as these tests expect.
class LogCapture : public ombrix::testing::LogCapture {
 public:
  LogCapture() : ombrix::testing::LogCapture(std::nullopt) {}
};

}  // namespace ombrix::api::testing
