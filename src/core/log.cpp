#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace ombrix::log {
namespace {

std::atomic<Level> gLevel{Level::Info};

class FdOutput : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    while (!line.empty()) {
      ssize_t n = ::write(fd_, line.data(), line.size());
      if (n <= 0) return;
      line.remove_prefix(static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::mutex mu_;
};

struct Registry {
  std::shared_mutex mu;
  std::vector<std::shared_ptr<Output>> outputs{standardError()};
};

Registry& registry() {
  static Registry* r = new Registry();  // outlives static destructors of other modules
  return *r;
}

// RFC 3339 in local time, whole seconds, "Z" for UTC.
std::string localTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  off = off < 0 ? -off : off;
  char zone[32];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
  return out + zone;
}

}  // namespace

Level levelFromName(std::string_view name) {
  if (name == "debug") return Level::Debug;
  if (name == "info") return Level::Info;
  if (name == "warn") return Level::Warn;
  if (name == "error") return Level::Error;
  if (name == "fatal") return Level::Fatal;
  if (name == "panic") return Level::Panic;
  if (name == "disabled") return Level::Disabled;
  return Level::Info;
}

const char* levelName(Level level) {
  switch (level) {
    case Level::Debug: return "debug";
    case Level::Info: return "info";
    case Level::Warn: return "warn";
    case Level::Error: return "error";
    case Level::Fatal: return "fatal";
    case Level::Panic: return "panic";
    case Level::Disabled: return "disabled";
  }
  return "info";
}

void setLevel(Level level) { gLevel.store(level, std::memory_order_relaxed); }
Level level() { return gLevel.load(std::memory_order_relaxed); }
bool enabled(Level l) {
  Level threshold = level();
  return threshold != Level::Disabled && l >= threshold;
}

std::shared_ptr<Output> standardError() {
  static auto out = std::make_shared<FdOutput>(STDERR_FILENO);
  return out;
}
std::shared_ptr<Output> standardOutput() {
  static auto out = std::make_shared<FdOutput>(STDOUT_FILENO);
  return out;
}

void install(std::vector<std::shared_ptr<Output>> outputs) {
  auto& r = registry();
  std::unique_lock lock(r.mu);
  r.outputs = std::move(outputs);
}

std::string format(Level level, std::string_view message, const Error* error, const Fields& fields) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["level"] = levelName(level);
  if (error) record["error"] = error->text();
  if (fields.is_object())
    for (auto& [k, v] : fields.items()) record[k] = v;
  record["time"] = localTimestamp();
  record["message"] = std::string(message);
  // Invalid UTF-8 from outside peers must never make logging throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void write(Level l, std::string_view message, const Error* error, const Fields& fields) {
  if (!enabled(l)) return;
  std::string line = format(l, message, error, fields);
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (auto& out : r.outputs) out->write(line);
}

}  // namespace ombrix::log
