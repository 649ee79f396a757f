#pragma once
// Keeps the input that brings the process down: written out before a sanitizer report
// ends the process, on abort(), and when one input runs past the time limit.
#include <cstddef>
#include <cstdint>
#include <string>

namespace ombrix::fuzz {

// crashDir empty: the input is only named, not written. timeoutSeconds 0: no limit.
void installCrashGuard(const std::string& crashDir, unsigned timeoutSeconds);
// The input about to run; label names it in the report (its file in replay mode).
void setCurrentInput(const std::uint8_t* data, std::size_t size, const char* label);
void clearCurrentInput();
// True once an input was saved (the process is going down).
bool crashed();

}  // namespace ombrix::fuzz
