#pragma once
// Process-wide structured logger: one JSON object per line to every installed output.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace ombrix::log {

enum class Level { Debug = 0, Info, Warn, Error, Fatal, Panic, Disabled };

// Named fields in call order: log::info("Message", {{"field", value}}).
using Fields = nlohmann::ordered_json;

class Output {
 public:
  virtual ~Output() = default;
  // Whole lines, each with its newline: one record, or the records a thread held.
  virtual void write(std::string_view text) = 0;
};

// The LOG_LEVEL table: exact, case-sensitive names; anything else is info.
Level levelFromName(std::string_view name);
const char* levelName(Level level);
void setLevel(Level level);
Level level();
bool enabled(Level level);

// Replaces every output at once; until called, records go to standard error.
void install(std::vector<std::shared_ptr<Output>> outputs);
std::shared_ptr<Output> standardError();
std::shared_ptr<Output> standardOutput();

void write(Level level, std::string_view message, const Error* error, const Fields& fields);

// For records on a hot path: the fields as ready JSON object members ("key":value,...), which
// the caller guarantees are valid JSON and use no record key.
void writeMembers(Level level, std::string_view message, std::string_view members);

inline void debug(std::string_view m, const Fields& f = Fields::object()) { write(Level::Debug, m, nullptr, f); }
inline void info(std::string_view m, const Fields& f = Fields::object()) { write(Level::Info, m, nullptr, f); }
inline void warn(std::string_view m, const Fields& f = Fields::object()) { write(Level::Warn, m, nullptr, f); }
inline void error(std::string_view m, const Fields& f = Fields::object()) { write(Level::Error, m, nullptr, f); }
inline void warn(std::string_view m, const ombrix::Error& e, const Fields& f = Fields::object()) {
  write(Level::Warn, m, &e, f);
}
inline void error(std::string_view m, const ombrix::Error& e, const Fields& f = Fields::object()) {
  write(Level::Error, m, &e, f);
}

// From now on, hot-path records (writeMembers) this thread writes below the warn level are
// kept and written together by writeHeld(), or with the thread's next other record, which
// follows them; scheduleWrite is called when the first one is kept, to arrange that call soon.
// An empty function writes what is kept and ends holding.
void holdOnThisThread(std::function<void()> scheduleWrite);
// Writes what this thread has kept, in one write per output.
void writeHeld();

// Formats one record exactly as it is written (for tests and the outputs).
std::string format(Level level, std::string_view message, const Error* error, const Fields& fields);

}  // namespace ombrix::log
