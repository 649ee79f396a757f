/*
 * Writes OP_MSG sections back to wire bytes and renders them as log text. append takes the buffer
 * by value and returns the extended one, so a caller must keep the result.
 */
#include "sidecars/mongodb/codec/op_msg_section.h"

#include "sidecars/mongodb/codec/command.h"
#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {

std::string OpMsgSectionSingle::String() const { return "{ SectionSingle msg: " + DocumentString(Msg) + " }"; }

Bytes OpMsgSectionSingle::append(Bytes out) const {
  out.push_back(0);
  appendBytes(out, Msg);
  return out;
}

CommandCollection OpMsgSectionSingle::commandAndCollection() const { return CommandAndCollection(Msg); }

// The same label as the single kind: the text is matched by readers of our logs as it is.
std::string OpMsgSectionSequence::String() const {
  return "{ SectionSingle identifier: " + identifier + ", msgs: [" + DocumentsString(msgs) + "] }";
}

Bytes OpMsgSectionSequence::append(Bytes out) const {
  out.push_back(1);
  // The size counts its own four bytes, the identifier with its closing zero and the documents,
  // but not the kind byte. For "updates" with documents of 20 and 30 bytes it is 4 + 7 + 1 + 50 =
  // 62.
  std::size_t size = 4 + identifier.size() + 1;
  for (const auto& m : msgs) size += m.size();
  appendInt32(out, static_cast<std::int32_t>(size));
  appendText(out, identifier);
  out.push_back(0);
  for (const auto& m : msgs) appendBytes(out, m);
  return out;
}

CommandCollection OpMsgSectionSequence::commandAndCollection() const { return {"unknown", ""}; }

}  // namespace ombrix::sidecars::mongodb::codec
