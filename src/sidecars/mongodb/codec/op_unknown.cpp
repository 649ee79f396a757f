/*
 * Renders an uninspected message for logs: its opCode, then the complete message, header included.
 */
#include "sidecars/mongodb/codec/op_unknown.h"

#include <string>

namespace ombrix::sidecars::mongodb::codec {

std::string OpUnknown::String() const {
  return "{ OpUnknown opCode: " + std::to_string(opCode) + ", wm: " + toText(wm) + " }";
}

}  // namespace ombrix::sidecars::mongodb::codec
