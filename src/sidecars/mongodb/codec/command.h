#pragma once
// Which command a request document runs, and on which collection.
#include "sidecars/mongodb/codec/bytes.h"
#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

// Looks at top-level keys only; a malformed document is ("unknown", "").
CommandCollection CommandAndCollection(ByteView document);

}  // namespace ombrix::sidecars::mongodb::codec
