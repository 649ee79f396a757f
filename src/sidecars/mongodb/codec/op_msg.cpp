/*
 * Decodes an OP_MSG body into flags, sections and an optional checksum, and encodes those parts
 * back into a message. Sections keep their order from the wire, which decides both the encoded
 * layout and which section names the command. The decoder records whether an announced checksum
 * was really there, and the encoder relies on that.
 */
#include "sidecars/mongodb/codec/op_msg.h"

#include <string>

#include "sidecars/mongodb/codec/document.h"

namespace ombrix::sidecars::mongodb::codec {
namespace {

Result<std::unique_ptr<OpMsgSectionSequence>> decodeSequence(Reader& r) {
  constexpr const char* kError = "malformed wire message: insufficient bytes to read document sequence";
  ByteView rest = r.rest();
  if (rest.size() < 4) return fail(kError);
  std::int32_t size = loadInt32(rest.data());
  // The size counts its own four bytes, so 4 passes here but leaves an empty section, which then
  // fails for want of an identifier.
  if (size < 4 || static_cast<std::size_t>(size) > rest.size()) return fail(kError);
  // A separate reader bounded to this section keeps the identifier and the documents from running
  // into the next one. A size of 30 leaves 26 bytes for it.
  Reader section(rest.subspan(4, static_cast<std::size_t>(size) - 4));
  auto seq = std::make_unique<OpMsgSectionSequence>();
  auto identifier = section.cstring();
  if (!identifier) return fail(kError);
  seq->identifier = std::move(*identifier);
  while (section.remaining() > 0) {
    auto doc = readDocument(section);
    if (!doc) return fail(kError);
    seq->msgs.emplace_back(doc->begin(), doc->end());
  }
  // The outer reader has not moved until now; this steps it over the whole section, size word
  // included.
  r.take(static_cast<std::size_t>(size));
  return seq;
}

}  // namespace

CommandCollection OpMsg::CommandAndCollection() const {
  for (const auto& s : Sections) {
    if (!s) continue;
    auto cc = s->commandAndCollection();
    // The first section with a recognised command wins, and later ones are not looked at.
    if (cc.command != "unknown") return cc;
  }
  return {"unknown", ""};
}

Bytes OpMsg::Encode() const {
  Bytes wm = startMessage(reqID, responseTo, kOpMsg);
  appendUint32(wm, flags);
  for (const auto& s : Sections) {
    if (s) wm = s->append(std::move(wm));
  }
  // A checksum that was announced but absent is not written, so encoding adds no four bytes that
  // the input lacked.
  if ((flags & kMsgChecksumPresent) != 0 && !checksumMissing) appendUint32(wm, checksum);
  finishMessage(wm);
  return wm;
}

std::string OpMsg::String() const {
  std::string sections;
  for (std::size_t i = 0; i < Sections.size(); ++i) {
    if (i > 0) sections += ", ";
    if (Sections[i]) sections += Sections[i]->String();
  }
  return "{ OpMsg flags: " + std::to_string(flags) + ", sections: [" + sections +
         "], checksum: " + std::to_string(checksum) + " }";
}

Result<std::unique_ptr<OpMsg>> decodeOpMsg(std::int32_t reqID, std::int32_t responseTo, ByteView body) {
  auto msg = std::make_unique<OpMsg>();
  msg->reqID = reqID;
  msg->responseTo = responseTo;
  Reader r(body);
  auto flags = r.uint32();
  if (!flags) return fail("malformed wire message: missing OP_MSG flags");
  msg->flags = *flags;
  bool checksumPresent = (msg->flags & kMsgChecksumPresent) != 0;
  while (r.remaining() > 0) {
    // Tested before a kind byte is read, or the checksum's first byte would be taken for one. Four
    // bytes cannot be a section: even kind 0 needs its kind byte plus a four-byte length.
    if (checksumPresent && r.remaining() == 4) {
      msg->checksum = *r.uint32();
      return msg;
    }
    std::uint8_t kind = *r.byte();
    if (kind == 0) {
      auto doc = readDocument(r);
      if (!doc) return fail("malformed wire message: insufficient bytes to read single document");
      msg->Sections.push_back(std::make_unique<OpMsgSectionSingle>(Bytes(doc->begin(), doc->end())));
    } else if (kind == 1) {
      auto seq = decodeSequence(r);
      if (!seq) return fail(seq.error());
      msg->Sections.push_back(std::move(*seq));
    } else {
      return fail("malformed wire message: unknown section type " + std::to_string(kind));
    }
  }
  // Reached only when the body ran out without a checksum, so a set flag here means that it is
  // missing.
  msg->checksumMissing = checksumPresent;
  return msg;
}

}  // namespace ombrix::sidecars::mongodb::codec
