#include "core/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <shared_mutex>

namespace ombrix::log {
namespace {

using Json = nlohmann::ordered_json;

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

// RFC 3339 in local time, whole seconds, "Z" for UTC; the text is kept for the second it names,
// since a busy proxy writes many records a second.
std::string_view localTimestamp() {
  thread_local std::time_t shown = -1;
  thread_local std::string text;
  std::time_t now = std::time(nullptr);
  if (now == shown) return text;
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  text = buf;
  long off = tm.tm_gmtoff;
  if (off == 0) {
    text += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    char zone[32];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", sign, off / 3600, (off % 3600) / 60);
    text += zone;
  }
  shown = now;
  return text;
}

Json::string_t dumpOf(const Json& value) {
  // Invalid UTF-8 from outside peers must never make logging throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON string exactly as dumpOf writes it; plain printable ASCII is copied as it is.
void appendString(std::string& out, std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += dumpOf(Json(std::string(text)));
      return;
    }
  out += '"';
  out += text;
  out += '"';
}

bool namesARecordKey(const Fields& fields) {
  for (auto& [k, v] : fields.items())
    if (k == "level" || k == "error" || k == "time" || k == "message") return true;
  return false;
}

// The general form: a field that reuses a record key replaces that key's value in place.
std::string formatMerged(Level level, std::string_view message, const Error* error, const Fields& fields) {
  Json record = Json::object();
  record["level"] = levelName(level);
  if (error) record["error"] = error->text();
  for (auto& [k, v] : fields.items()) record[k] = v;
  record["time"] = std::string(localTimestamp());
  record["message"] = std::string(message);
  return dumpOf(record) + "\n";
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

namespace {

// Appends one record to line; members, when given, are the fields as ready JSON text.
void formatTo(std::string& line, Level level, std::string_view message, const Error* error, const Fields& fields,
              std::string_view members = {}) {
  bool object = fields.is_object();
  if (object && namesARecordKey(fields)) {
    line += formatMerged(level, message, error, fields);
    return;
  }
  // Written field by field: this runs for every message a proxy relays at the info level.
  if (line.empty()) line.reserve(128 + message.size());
  line += "{\"level\":\"";
  line += levelName(level);
  line += '"';
  if (error) {
    line += ",\"error\":";
    appendString(line, error->text());
  }
  if (object)
    for (auto& [k, v] : fields.items()) {
      line += ',';
      appendString(line, k);
      line += ':';
      if (v.is_string()) appendString(line, v.get_ref<const Json::string_t&>());
      else line += dumpOf(v);
    }
  if (!members.empty()) {
    line += ',';
    line += members;
  }
  line += ",\"time\":\"";
  line += localTimestamp();
  line += "\",\"message\":";
  appendString(line, message);
  line += "}\n";
}

void writeOut(std::string_view text) {
  auto& r = registry();
  std::shared_lock lock(r.mu);
  for (auto& out : r.outputs) out->write(text);
}

// A thread that holds its records (an event loop) writes what one wake-up logged in one go.
struct Held {
  std::function<void()> scheduleWrite;
  std::string text;
  ~Held() {
    if (!text.empty()) writeOut(text);
  }
};
thread_local Held held;
constexpr std::size_t kHeldLimit = 64 * 1024;

}  // namespace

std::string format(Level level, std::string_view message, const Error* error, const Fields& fields) {
  std::string line;
  formatTo(line, level, message, error, fields);
  return line;
}

namespace {

// Only hot-path records below warn are held; any other record is written at once, behind
// what is held, so that records keep their order.
void writeRecord(Level l, std::string_view message, const Error* error, const Fields& fields,
                 std::string_view members, bool holdable) {
  bool hold = held.scheduleWrite && holdable && l < Level::Warn;
  bool first = held.text.empty();
  if (!hold && first) {
    std::string line;
    formatTo(line, l, message, error, fields, members);
    writeOut(line);
    return;
  }
  formatTo(held.text, l, message, error, fields, members);
  if (!hold || held.text.size() >= kHeldLimit) writeHeld();
  else if (first) held.scheduleWrite();
}

}  // namespace

void write(Level l, std::string_view message, const Error* error, const Fields& fields) {
  if (enabled(l)) writeRecord(l, message, error, fields, {}, false);
}

void writeMembers(Level l, std::string_view message, std::string_view members) {
  static const Fields none = Fields::object();
  if (enabled(l)) writeRecord(l, message, nullptr, none, members, true);
}

void holdOnThisThread(std::function<void()> scheduleWrite) {
  writeHeld();
  held.scheduleWrite = std::move(scheduleWrite);
}

void writeHeld() {
  if (held.text.empty()) return;
  writeOut(held.text);
  held.text.clear();
  if (held.text.capacity() > kHeldLimit) held.text.shrink_to_fit();
}

}  // namespace ombrix::log
