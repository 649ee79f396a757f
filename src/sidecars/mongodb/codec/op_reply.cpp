/*
 * Converts a legacy reply between wire bytes and fields, and renders it for logs. After the fixed
 * fields, decoding takes documents until one cannot be read, without consulting numReturned, so
 * running out of documents is the normal end and not an error.
 */
#include "sidecars/mongodb/codec/op_reply.h"

#include <string>
#include <utility>

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {

Bytes OpReply::Encode() const {
  Bytes wm = startMessage(reqID, responseTo, kOpReply);
  appendInt32(wm, flags);
  appendInt64(wm, cursorID);
  appendInt32(wm, startingFrom);
  // The stored count is written, not Documents.size(). Code that adds or removes documents before
  // encoding has to update numReturned as well, or the receiver sees a count that disagrees with
  // the body.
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
  auto [reply, r] = startBody<OpReply>(reqID, responseTo, body);
  if (!readInto(r.int32(), reply.flags)) return fail("malformed reply message: missing OP_REPLY flags");
  if (!readInto(r.int64(), reply.cursorID)) return fail("malformed reply message: cursor id");
  if (!readInto(r.int32(), reply.startingFrom)) return fail("malformed reply message: starting from");
  if (!readInto(r.int32(), reply.numReturned)) return fail("malformed reply message: number returned");
  while (auto doc = readDocument(r)) reply.Documents.emplace_back(doc->begin(), doc->end());
  return std::move(reply);  // a structured binding is not moved from on its own
}

}  // namespace ombrix::sidecars::mongodb::codec
