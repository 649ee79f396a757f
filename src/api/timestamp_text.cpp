/*
 * Thin forwarding layer that hands protocol seconds and nanoseconds to the core RFC 3339 helpers
 * unchanged.
 */
#include "api/timestamp_text.h"

#include "core/rfc3339.h"

namespace ombrix::api {

std::string formatTimestamp(int64_t seconds, int32_t nanos) { return formatRfc3339Utc(seconds, nanos); }

std::chrono::sys_time<std::chrono::nanoseconds> timestampInstant(int64_t seconds, int32_t nanos) {
  return instantOf(seconds, nanos);
}

}  // namespace ombrix::api
