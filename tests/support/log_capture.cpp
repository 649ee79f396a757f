#include "log_capture.h"

#include <mutex>

#include "artifacts.h"

namespace ombrix::testing {

struct LogCapture::Sink : log::Output {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  void write(std::string_view line) override {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  }
};

LogCapture::LogCapture(std::optional<log::Level> level) : sink_(std::make_shared<Sink>()) {
  if (level) {
    previous_ = log::level();
    log::setLevel(*level);
  }
  log::install({sink_});
}

LogCapture::~LogCapture() {
  artifacts::keepText("log-capture.log", text());
  log::install({log::standardError()});
  if (previous_) log::setLevel(*previous_);
}

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(sink_->mu);
  return sink_->lines;
}

void LogCapture::clear() {
  std::lock_guard lock(sink_->mu);
  sink_->lines.clear();
}

std::string LogCapture::text() const {
  std::string out;
  for (const auto& line : lines()) out += line;
  return out;
}

std::vector<nlohmann::json> LogCapture::records() const {
  std::vector<nlohmann::json> out;
  for (const auto& line : lines()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::vector<nlohmann::json> LogCapture::find(std::string_view message) const {
  auto out = records();
  std::erase_if(out, [&](const nlohmann::json& r) { return r.value("message", "") != message; });
  return out;
}

std::vector<nlohmann::json> LogCapture::find(std::string_view level, std::string_view message) const {
  auto out = find(message);
  std::erase_if(out, [&](const nlohmann::json& r) { return r.value("level", "") != level; });
  return out;
}

}  // namespace ombrix::testing
