#pragma once
// Any opCode the proxy need not look into (OP_COMPRESSED among them), kept whole.
#include <cstdint>

#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

struct OpUnknown : Operation {
  std::int32_t opCode = 0;
  std::int32_t reqID = 0;
  std::int32_t responseTo = 0;
  Bytes wm;  // the complete message

  CommandCollection CommandAndCollection() const override { return {"unknown", ""}; }
  Bytes Encode() const override { return wm; }
  std::string String() const override;
};

}  // namespace ombrix::sidecars::mongodb::codec
