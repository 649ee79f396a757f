#pragma once
// One whole wire message to its operation.
#include <memory>

#include "core/error.h"
#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

// OP_QUERY, OP_MSG and OP_REPLY are decoded; any other opCode is kept whole.
Result<std::unique_ptr<Operation>> Decode(ByteView wm);

}  // namespace ombrix::sidecars::mongodb::codec
