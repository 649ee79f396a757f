#pragma once
// Byte copying between two streams, for sessions that no longer look at what passes.
#include <memory>

#include "core/error.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars {

// Copies from -> to until end of stream or an error; then tells `to` no more data follows.
Status pump(Stream& from, Stream& to);
// Both directions at once; returns when both have ended (the first error, if any).
Status relayBoth(const std::shared_ptr<Stream>& a, const std::shared_ptr<Stream>& b);

}  // namespace ombrix::sidecars
