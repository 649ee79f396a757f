/*
 * Decodes the body of a legacy query, and encodes and renders the result. Decoding reads the
 * fields in the same order as encoding writes them, so a change to one side needs the same change
 * in the other. The first field that cannot be read ends decoding with an error naming it, and no
 * partial operation is returned.
 */
#include "sidecars/mongodb/codec/op_query.h"

#include <array>
#include <utility>

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {

std::string QueryFlagsString(std::int32_t flags) {
  static constexpr std::array<std::pair<std::int32_t, const char*>, 7> kNames = {{
      {kQueryTailableCursor, "TailableCursor"},
      {kQuerySecondaryOK, "SecondaryOK"},
      {kQueryOplogReplay, "OplogReplay"},
      {kQueryNoCursorTimeout, "NoCursorTimeout"},
      {kQueryAwaitData, "AwaitData"},
      {kQueryExhaust, "Exhaust"},
      {kQueryPartial, "Partial"},
  }};
  std::string out = "[";
  bool first = true;
  // The order of the table, not of the caller, fixes the order of the names: flags 20 is 4 + 16
  // and gives "[SecondaryOK, NoCursorTimeout]". With no named bit set the result is "[]".
  for (auto [bit, name] : kNames) {
    if ((flags & bit) == 0) continue;
    if (!first) out += ", ";
    out += name;
    first = false;
  }
  return out + "]";
}

// The full name is passed on unsplit, database part included, for example "admin.$cmd".
CommandCollection OpQuery::CommandAndCollection() const { return {"find", fullCollectionName}; }

Bytes OpQuery::Encode() const {
  Bytes wm = startMessage(reqID, responseTo, kOpQuery);
  appendInt32(wm, flags);
  appendText(wm, fullCollectionName);
  wm.push_back(0);
  appendInt32(wm, numberToSkip);
  appendInt32(wm, numberToReturn);
  appendBytes(wm, Query);
  // An absent selector adds no bytes at all, not an empty document, which would itself take five
  // bytes.
  if (!returnFieldsSelector.empty()) appendBytes(wm, returnFieldsSelector);
  finishMessage(wm);
  return wm;
}

std::string OpQuery::String() const {
  return "{ OpQuery flags: " + QueryFlagsString(flags) + ", fullCollectionName: " + fullCollectionName +
         ", numberToSkip: " + std::to_string(numberToSkip) + ", numberToReturn: " + std::to_string(numberToReturn) +
         ", query: " + DocumentString(Query) + ", returnFieldsSelector: " + DocumentString(returnFieldsSelector) + " }";
}

Result<OpQuery> decodeOpQuery(std::int32_t reqID, std::int32_t responseTo, ByteView body) {
  auto [q, r] = startBody<OpQuery>(reqID, responseTo, body);
  if (!readInto(r.int32(), q.flags)) return fail("malformed query message: missing OP_QUERY flags");
  if (!readInto(r.cstring(), q.fullCollectionName)) return fail("malformed query message: full collection name");
  if (!readInto(r.int32(), q.numberToSkip)) return fail("malformed query message: number to skip");
  if (!readInto(r.int32(), q.numberToReturn)) return fail("malformed query message: number to return");
  auto query = readDocument(r);
  if (!query) return fail("malformed query message: query document");
  q.Query.assign(query->begin(), query->end());
  // The selector is optional and has no flag: bytes left after the query are what announces it.
  // Once there are some, they must begin with a readable document or the whole message is refused.
  if (r.remaining() > 0) {
    auto selector = readDocument(r);
    if (!selector) return fail("malformed query message: return fields selector");
    q.returnFieldsSelector.assign(selector->begin(), selector->end());
  }
  return std::move(q);  // a structured binding is not moved from on its own
}

}  // namespace ombrix::sidecars::mongodb::codec
