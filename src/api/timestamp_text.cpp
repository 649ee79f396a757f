#include "api/timestamp_text.h"

#include <cstdio>
#include <limits>

namespace ombrix::api {
namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Out-of-range nanoseconds carry into the seconds.
void normalize(int64_t& seconds, int64_t& nanos) {
  seconds += floorDiv(nanos, 1'000'000'000);
  nanos -= floorDiv(nanos, 1'000'000'000) * 1'000'000'000;
}

}  // namespace

std::string formatTimestamp(int64_t seconds, int32_t nanos32) {
  int64_t nanos = nanos32;
  normalize(seconds, nanos);
  int64_t days = floorDiv(seconds, 86400);
  int64_t secOfDay = seconds - days * 86400;
  std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(secOfDay / 3600), static_cast<int>(secOfDay / 60 % 60),
                static_cast<int>(secOfDay % 60));
  std::string out = buf;
  if (nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    std::string f = frac;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "Z";
}

std::chrono::sys_time<std::chrono::nanoseconds> timestampInstant(int64_t seconds, int32_t nanos32) {
  using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
  int64_t nanos = nanos32;
  normalize(seconds, nanos);
  constexpr int64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1'000'000'000 - 1;
  if (seconds > kMaxSeconds) return Instant::max();
  if (seconds < -kMaxSeconds) return Instant::min();
  return Instant{std::chrono::nanoseconds{seconds * 1'000'000'000 + nanos}};
}

}  // namespace ombrix::api
