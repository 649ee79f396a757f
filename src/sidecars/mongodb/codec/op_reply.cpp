#include "sidecars/mongodb/codec/op_reply.h"

#include <string>

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::wire {

Bytes OpReply::Encode() const {
  Bytes wm = startMessage(reqID, responseTo, kOpReply);
  appendInt32(wm, flags);
  appendInt64(wm, cursorID);
  appendInt32(wm, startingFrom);
  appendInt32(wm, numReturned);
  for (const auto& d : Documents) appendBytes(wm, d);
  finishMessage(wm);
  return wm;
}

std::string OpReply::String() const {
  return "{ OpReply flags: " + std::to_string(flags) + ", cursorID: " + std::to_string(cursorID) +
         ", startingFrom: " + std::to_string(startingFrom) + ", numReturned: " + std::to_string(numReturned) +
         ", documents: [" + DocumentsString(Documents) + "] }";
}

Result<OpReply> decodeOpReply(std::int32_t reqID, std::int32_t responseTo, ByteView body) {
  OpReply reply;
  reply.reqID = reqID;
  reply.responseTo = responseTo;
  Reader r(body);
  auto flags = r.int32();
  if (!flags) return fail("malformed reply message: missing OP_REPLY flags");
  reply.flags = *flags;
  auto cursor = r.int64();
  if (!cursor) return fail("malformed reply message: cursor id");
  reply.cursorID = *cursor;
  auto from = r.int32();
  if (!from) return fail("malformed reply message: starting from");
  reply.startingFrom = *from;
  auto returned = r.int32();
  if (!returned) return fail("malformed reply message: number returned");
  reply.numReturned = *returned;
  while (auto doc = readDocument(r)) reply.Documents.emplace_back(doc->begin(), doc->end());
  return reply;
}

}  // namespace ombrix::sidecars::mongodb::wire
