/*
 * Replaces the log's outputs with one in-memory sink that stores text line by line under its own
 * mutex. Queries copy the lines out first, then join or parse the copy, so logging can go on
 * meanwhile. The destructor keeps the text before it puts standard error back.
 */
#include "log_capture.h"

#include <mutex>
#include <thread>

#include "artifacts.h"

namespace ombrix::testing {

struct LogCapture::Sink : log::Output {
  mutable std::mutex mu;
  std::vector<std::string> lines;
  void write(std::string_view text) override {
    std::lock_guard lock(mu);
    // A thread that holds its records writes several lines at once.
    while (!text.empty()) {
      std::size_t end = text.find('\n');
      end = end == std::string_view::npos ? text.size() : end + 1;
      // The newline stays with its line: "a\nb" is stored as "a\n" and "b".
      lines.emplace_back(text.substr(0, end));
      text.remove_prefix(end);
    }
  }
};

LogCapture::LogCapture(std::optional<log::Level> level) : sink_(std::make_shared<Sink>()) {
  if (level) {
    // Stays empty when no level was given, so the destructor leaves alone a level it did not set.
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

bool LogCapture::waitFor(std::string_view needle, std::chrono::milliseconds limit) const {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!has(needle)) {
    // Tested after the search, so even a zero limit looks once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<nlohmann::json> LogCapture::records() const {
  std::vector<nlohmann::json> out;
  // parse throws on a line that is not JSON, which makes both find overloads throw too.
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
