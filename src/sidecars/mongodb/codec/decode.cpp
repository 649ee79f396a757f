/*
 * Turns the bytes of one wire message into an operation object. It reads the header words, hands
 * the rest to the decoder for the opcode, and passes a decoder's error text on unchanged. An
 * opcode without a decoder is no error: its bytes are kept.
 */
#include "sidecars/mongodb/codec/decode.h"

#include "sidecars/mongodb/codec/op_msg.h"
#include "sidecars/mongodb/codec/op_query.h"
#include "sidecars/mongodb/codec/op_reply.h"
#include "sidecars/mongodb/codec/op_unknown.h"

namespace ombrix::sidecars::mongodb::codec {

Result<std::unique_ptr<Operation>> Decode(ByteView wm) {
  // The loads below read offsets 0, 4, 8 and 12 without checks of their own, so the full header
  // must be present first.
  if (wm.size() < kHeaderLength) return fail("malformed wire message: insufficient bytes");
  std::int32_t length = loadInt32(wm.data());
  if (length > 0 && wm.size() < static_cast<std::size_t>(length))
    return fail("malformed wire message: insufficient bytes");
  std::int32_t reqID = loadInt32(wm.data() + 4);
  std::int32_t responseTo = loadInt32(wm.data() + 8);
  std::int32_t opCode = loadInt32(wm.data() + 12);
  ByteView body = wm.subspan(kHeaderLength);
  switch (opCode) {
    case kOpReply: {
      auto r = decodeOpReply(reqID, responseTo, body);
      if (!r) return fail(r.error());
      return std::make_unique<OpReply>(std::move(*r));
    }
    case kOpQuery: {
      auto q = decodeOpQuery(reqID, responseTo, body);
      if (!q) return fail(q.error());
      return std::make_unique<OpQuery>(std::move(*q));
    }
    case kOpMsg: {
      auto m = decodeOpMsg(reqID, responseTo, body);
      if (!m) return fail(m.error());
      return std::unique_ptr<Operation>(std::move(*m));
    }
    default: {
      auto u = std::make_unique<OpUnknown>();
      u->opCode = opCode;
      u->reqID = reqID;
      u->responseTo = responseTo;
      // Copies the header along with the body, because wm is only a view and the caller's buffer
      // may not outlive the operation.
      u->wm.assign(wm.begin(), wm.end());
      return std::unique_ptr<Operation>(std::move(u));
    }
  }
}

}  // namespace ombrix::sidecars::mongodb::codec
