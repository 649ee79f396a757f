/*
 * Keeps one process-wide limit in an atomic, so threads can read and change it without a lock.
 */
#include "core/request_timeout.h"

#include <atomic>

namespace ombrix {
namespace {
std::atomic<long long> gLimitMs{kDefaultRequestTimeout.count()};
}

std::chrono::milliseconds RequestTimeout() { return std::chrono::milliseconds(gLimitMs.load()); }
void SetRequestTimeout(std::chrono::milliseconds limit) { gLimitMs.store(limit.count()); }

}  // namespace ombrix
