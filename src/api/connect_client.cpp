/*
 * Performs one Connect call per Unary: it serializes the request as binary protobuf, sends it
 * through the shared HttpTransport and parses the answer into the caller's message. A cancelled or
 * expired context ends the call before anything is sent. Failures found here become errors whose
 * text starts with a Connect code, while errors from the transport pass through unchanged.
 */
#include "api/connect_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>

#include <nlohmann/json.hpp>

namespace ombrix::api {
namespace {

// The codes accepted from an error body; one outside this list makes connectErrorFromResponse
// ignore the body.
constexpr std::array<std::string_view, 16> kCodes = {
    "canceled",          "unknown",          "invalid_argument", "deadline_exceeded",
    "not_found",         "already_exists",   "permission_denied", "resource_exhausted",
    "failed_precondition", "aborted",        "out_of_range",     "unimplemented",
    "internal",          "unavailable",      "data_loss",        "unauthenticated",
};

// Used only when the body names no usable code. A 503 with an HTML page, for example, gives
// "unavailable: HTTP status 503".
std::string codeFromStatus(long status) {
  switch (status) {
    case 400: return "internal";
    case 401: return "unauthenticated";
    case 403: return "permission_denied";
    case 404: return "unimplemented";
    case 429:
    case 502:
    case 503:
    case 504: return "unavailable";
    default: return "unknown";
  }
}

// Reduces "Application/Proto; charset=x" to "application/proto". Without a semicolon, find returns
// npos and substr keeps the whole text.
std::string mediaType(std::string_view contentType) {
  auto semi = contentType.find(';');
  std::string_view base = contentType.substr(0, semi);
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string out(base);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

Error connectErrorFromResponse(long status, std::string_view body) {
  auto fallback = Error(codeFromStatus(status) + ": HTTP status " + std::to_string(status));
  // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
  // takes the fallback.
  auto doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return fallback;
  auto code = doc.find("code");
  if (code == doc.end() || !code->is_string()) return fallback;
  std::string codeText = code->get<std::string>();
  if (std::find(kCodes.begin(), kCodes.end(), codeText) == kCodes.end()) return fallback;
  std::string message;
  if (auto m = doc.find("message"); m != doc.end() && m->is_string()) message = m->get<std::string>();
  return Error(message.empty() ? codeText : codeText + ": " + message);
}

ConnectClient::ConnectClient(std::shared_ptr<HttpTransport> transport, std::string baseUrl)
    : transport_(std::move(transport)), baseUrl_(std::move(baseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

Status ConnectClient::Unary(const Context& ctx, std::string_view service, std::string_view method,
                            const google::protobuf::MessageLite& request,
                            google::protobuf::MessageLite& response) const {
  HttpRequest http;
  http.url = baseUrl_ + "/" + kProtoPackage + "." + std::string(service) + "/" + std::string(method);
  http.ctx = ctx;
  if (ctx.stopped()) return fail(std::string("canceled: ") + kCanceled);
  if (ctx.deadline) {
    // Rounds up, so 0.4 ms left is sent as 1 and not refused as 0.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*ctx.deadline - Context::Clock::now());
    if (left.count() <= 0) return fail(std::string("deadline_exceeded: ") + kDeadlineExceeded);
    http.headers.emplace_back("Connect-Timeout-Ms", std::to_string(left.count()));
  }
  http.headers.emplace_back("Content-Type", "application/proto");
  http.headers.emplace_back("Connect-Protocol-Version", "1");
  if (!request.SerializeToString(&http.body)) return fail("internal: marshal " + request.GetTypeName());

  auto answer = transport_->RoundTrip(http);
  if (!answer) return std::unexpected(answer.error());
  // Must come before the content type check, since error bodies are JSON and would otherwise be
  // reported as a wrong type.
  if (answer->status != 200) return std::unexpected(connectErrorFromResponse(answer->status, answer->body));

  std::string type = mediaType(answer->header("Content-Type"));
  if (type != "application/proto")
    return fail("internal: invalid content-type: \"" + answer->header("Content-Type") +
                "\"; expecting \"application/proto\"");
  response.Clear();
  if (!response.ParseFromString(answer->body))
    return fail("internal: unmarshal into " + response.GetTypeName() + ": malformed protobuf");
  return {};
}

}  // namespace ombrix::api
