#pragma once
// Collects log records for assertions while alive.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"

namespace ombrix::api::testing {

class LogCapture {
 public:
  LogCapture() : out_(std::make_shared<Sink>()) { log::install({out_}); }
  ~LogCapture() { log::install({log::standardError()}); }
  std::string text() const {
    std::lock_guard lock(out_->mu);
    return out_->text;
  }
  bool has(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  struct Sink : log::Output {
    std::mutex mu;
    std::string text;
    void write(std::string_view line) override {
      std::lock_guard lock(mu);
      text.append(line);
    }
  };
  std::shared_ptr<Sink> out_;
};

}  // namespace ombrix::api::testing
