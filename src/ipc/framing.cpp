#include "ipc/framing.h"

#include <algorithm>
#include <limits>

namespace ombrix::ipc {
namespace {

using nlohmann::json;

constexpr std::size_t kFrameStep = 64 * 1024;

Status appendFrame(std::string& out, const std::string& payload, std::size_t maxFrame) {
  if (payload.size() > maxFrame || payload.size() > std::numeric_limits<uint32_t>::max())
    return fail("rpc: message of " + std::to_string(payload.size()) + " bytes " + std::string(kFrameOverLimit) + " " +
                std::to_string(maxFrame));
  auto n = static_cast<uint32_t>(payload.size());
  out.push_back(static_cast<char>(n >> 24));
  out.push_back(static_cast<char>(n >> 16));
  out.push_back(static_cast<char>(n >> 8));
  out.push_back(static_cast<char>(n));
  out += payload;
  return {};
}

Result<std::string> encodeMessage(const json& header, const json& body, std::size_t maxFrame) {
  std::string out;
  if (auto st = appendFrame(out, dumpJson(header), maxFrame); !st) return fail(st.error());
  if (auto st = appendFrame(out, dumpJson(body), maxFrame); !st) return fail(st.error());
  return out;
}

// Absent keys decode as zero values; present keys of the wrong type are a broken peer.
Status takeString(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return fail(std::string("rpc: header field ") + key + " is not a string");
  out = it->get<std::string>();
  return {};
}

Status takeSeq(const json& obj, uint64_t& out) {
  auto it = obj.find("seq");
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_unsigned()) return fail("rpc: header field seq is not an unsigned integer");
  out = it->get<uint64_t>();
  return {};
}

}  // namespace

std::string dumpJson(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

Result<std::string> encodeRequest(const RequestHeader& h, const json& arg, std::size_t maxFrame) {
  return encodeMessage(json{{"method", h.Method}, {"seq", h.Seq}}, arg, maxFrame);
}

Result<std::string> encodeResponse(const ResponseHeader& h, const json& reply, std::size_t maxFrame) {
  return encodeMessage(json{{"method", h.Method}, {"seq", h.Seq}, {"error", h.Error}}, reply, maxFrame);
}

Result<std::string> readFrame(Conn& conn, std::size_t maxFrame) {
  unsigned char len[4];
  if (auto st = conn.ReadFull(reinterpret_cast<char*>(len), sizeof len); !st) return fail(st.error());
  uint32_t n = (uint32_t{len[0]} << 24) | (uint32_t{len[1]} << 16) | (uint32_t{len[2]} << 8) | uint32_t{len[3]};
  if (n > maxFrame)
    return fail("rpc: frame of " + std::to_string(n) + " bytes " + std::string(kFrameOverLimit) + " " +
                std::to_string(maxFrame));
  // The length is only the peer's word: memory follows the bytes that actually arrive.
  std::string payload;
  while (payload.size() < n) {
    std::size_t at = payload.size();
    payload.resize(at + std::min<std::size_t>(n - at, kFrameStep));
    if (auto st = conn.ReadFull(payload.data() + at, payload.size() - at); !st) {
      if (st.error().text() == "EOF") return fail("unexpected EOF");
      return fail(st.error());
    }
  }
  return payload;
}

Result<json> parseJson(std::string_view bytes) {
  json j = json::parse(bytes, nullptr, false);
  if (j.is_discarded()) return fail("rpc: invalid JSON");
  return j;
}

Result<RequestHeader> decodeRequestHeader(std::string_view bytes) {
  auto j = parseJson(bytes);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("rpc: request header is not an object");
  RequestHeader h;
  if (auto st = takeString(*j, "method", h.Method); !st) return fail(st.error());
  if (auto st = takeSeq(*j, h.Seq); !st) return fail(st.error());
  return h;
}

Result<ResponseHeader> decodeResponseHeader(std::string_view bytes) {
  auto j = parseJson(bytes);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail("rpc: response header is not an object");
  ResponseHeader h;
  if (auto st = takeString(*j, "method", h.Method); !st) return fail(st.error());
  if (auto st = takeSeq(*j, h.Seq); !st) return fail(st.error());
  if (auto st = takeString(*j, "error", h.Error); !st) return fail(st.error());
  return h;
}

}  // namespace ombrix::ipc
