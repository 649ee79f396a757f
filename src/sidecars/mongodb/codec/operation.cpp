/*
 * Frames outgoing messages: the header starts with a zero length, which finishMessage overwrites
 * with the total size, so it must run after the last append.
 */
#include "sidecars/mongodb/codec/operation.h"

namespace ombrix::sidecars::mongodb::codec {

Bytes startMessage(std::int32_t reqID, std::int32_t responseTo, std::int32_t opCode) {
  Bytes wm;
  appendInt32(wm, 0);
  appendInt32(wm, reqID);
  appendInt32(wm, responseTo);
  appendInt32(wm, opCode);
  return wm;
}

void finishMessage(Bytes& wm) { storeInt32(wm, 0, static_cast<std::int32_t>(wm.size())); }

}  // namespace ombrix::sidecars::mongodb::codec
