/*
 * Takes framed messages from the reader and hands their bodies to the decoders, and sends by
 * letting the writer call the encoder.
 */
#include "sidecars/postgres/codec/backend.h"

#include "sidecars/postgres/codec/codec.h"

namespace ombrix::sidecars::postgres::codec {

Backend::Backend(std::shared_ptr<Stream> conn, Limits limits) : reader_(conn, limits), writer_(conn) {}

Result<FrontendMessage> Backend::ReceiveStartupMessage() {
  auto body = reader_.NextUntyped();
  if (!body) return fail(body.error());
  return decodeStartup(*body);
}

Result<FrontendMessage> Backend::Receive() {
  auto raw = reader_.Next();
  if (!raw) return fail(raw.error());
  // The length word counts itself, so a 9-byte body gives 13. Set before decoding, it holds even
  // if decodeFrontend fails.
  lastLength_ = static_cast<std::uint32_t>(raw->body.size() + 4);
  return decodeFrontend(raw->type, raw->body, authType_.load());
}

Status Backend::Send(const BackendMessage& m, bool flush) {
  return writer_.WriteEncoded([&m](std::string& out) { return encodeTo(out, m); }, flush);
}

}  // namespace ombrix::sidecars::postgres::codec
