/*
 * Has AWS KMS unwrap a data key by one signed HTTP POST. DecryptDataKey builds the session and
 * JSON request, post sends it with libcurl, whose callbacks fill a Reply, and the answer is either
 * decoded into the key or turned into an error by serviceError. A non-200 status is not an error
 * to post; its caller decides.
 */
#include "cli/kms.h"

#include <memory>

#include <nlohmann/json.hpp>

#include "api/curl_library.h"
#include "cli/aws_session.h"
#include "core/base64.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

using nlohmann::json;

// 1048576 bytes, the limit for a response body held in memory.
constexpr std::size_t kMaxResponse = 1 << 20;

struct Reply {
  long status = 0;
  std::string body;
  std::string requestID;
  // Tells an abort by onBody apart from other transfer errors.
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reply*>(user);
  // Checked before appending, so the body never exceeds the limit. Returning 0 for a non-empty
  // chunk makes libcurl abort the transfer.
  if (r->body.size() + size * n > kMaxResponse) {
    r->tooLarge = true;
    return 0;
  }
  r->body.append(data, size * n);
  return size * n;
}

// libcurl passes one header line per call, not null-terminated and with its line end. The name is
// compared in lower case because HTTP header names ignore case.
std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  std::string_view line(data, size * n);
  constexpr std::string_view kName = "x-amzn-requestid:";
  if (line.size() > kName.size()) {
    std::string head(line.substr(0, kName.size()));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == kName) {
      std::string_view v = line.substr(kName.size());
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      while (!v.empty() && (v.back() == '\r' || v.back() == '\n' || v.back() == ' ')) v.remove_suffix(1);
      static_cast<Reply*>(user)->requestID = std::string(v);
    }
  }
  // Any other count would make libcurl fail the transfer, so lines of no interest are reported as
  // consumed too.
  return size * n;
}

Result<Reply> post(const AwsSession& s, const std::string& target, const std::string& body) {
  auto loaded = api::curlLibrary();
  if (!loaded) return fail("kms", loaded.error());
  const api::CurlLibrary& lib = **loaded;
  std::unique_ptr<CURL, decltype(lib.easyCleanup)> h(lib.easyInit(), lib.easyCleanup);
  if (!h) return fail("kms: cannot start an HTTP request");
  // The list is built through a raw pointer, as each append returns the head; the unique_ptr below
  // then owns it and must outlive the transfer.
  curl_slist* raw = nullptr;
  for (std::string line : {std::string("Content-Type: application/x-amz-json-1.1"), "X-Amz-Target: " + target})
    raw = lib.slistAppend(raw, line.c_str());
  if (!s.Credentials.SessionToken.empty())
    raw = lib.slistAppend(raw, ("X-Amz-Security-Token: " + s.Credentials.SessionToken).c_str());
  std::unique_ptr<curl_slist, decltype(lib.slistFreeAll)> headers(raw, lib.slistFreeAll);

  Reply reply;
  // libcurl keeps the addresses of this buffer and of the reply, so both have to live until the
  // transfer ends.
  char errbuf[CURL_ERROR_SIZE] = {};
  // For eu-central-1 this gives "aws:amz:eu-central-1:kms". Region and service are spelled out, so
  // signing does not depend on the endpoint's host name, which may be a loopback address.
  std::string sigv4 = "aws:amz:" + s.Region + ":kms";
  CURL* c = h.get();
  lib.easySetopt(c, CURLOPT_URL, s.Endpoint.c_str());
  lib.easySetopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  lib.easySetopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easySetopt(c, CURLOPT_ERRORBUFFER, errbuf);
  lib.easySetopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easySetopt(c, CURLOPT_POST, 1L);
  // The explicit size goes with the body pointer, which libcurl does not copy; the cast matters
  // because the option is passed as a variadic argument.
  lib.easySetopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  lib.easySetopt(c, CURLOPT_POSTFIELDS, body.data());
  lib.easySetopt(c, CURLOPT_AWS_SIGV4, sigv4.c_str());
  // With SigV4 signing, libcurl takes the access key id as user name and the secret key as
  // password.
  lib.easySetopt(c, CURLOPT_USERNAME, s.Credentials.AccessKeyID.c_str());
  lib.easySetopt(c, CURLOPT_PASSWORD, s.Credentials.SecretAccessKey.c_str());
  lib.easySetopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  lib.easySetopt(c, CURLOPT_TIMEOUT, 60L);
  lib.easySetopt(c, CURLOPT_WRITEFUNCTION, onBody);
  lib.easySetopt(c, CURLOPT_WRITEDATA, &reply);
  lib.easySetopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  lib.easySetopt(c, CURLOPT_HEADERDATA, &reply);
  // The AWS tools' own setting for a private CA.
  if (const char* ca = std::getenv("AWS_CA_BUNDLE"); ca && *ca) lib.easySetopt(c, CURLOPT_CAINFO, ca);

  CURLcode rc = lib.easyPerform(c);
  // Tested ahead of the result code, since the abort also makes the transfer fail and would
  // otherwise be reported as a failed request.
  if (reply.tooLarge) return fail("kms: response larger than " + std::to_string(kMaxResponse) + " bytes");
  if (rc != CURLE_OK)
    return fail(std::string("kms: request to ") + s.Endpoint + " failed: " + (errbuf[0] ? errbuf : lib.easyStrerror(rc)));
  lib.easyGetinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

// "InvalidCiphertextException: message", from the JSON error body of an AWS JSON protocol.
Error serviceError(const Reply& r) {
  // Both stay empty when the body is not JSON, which for status 502 gives "KMS error: " and the
  // status line.
  std::string type, message;
  try {
    json doc = json::parse(r.body);
    if (doc.is_object()) {
      if (auto t = doc.find("__type"); t != doc.end() && t->is_string()) type = t->get<std::string>();
      for (const char* k : {"message", "Message"})
        if (auto m = doc.find(k); m != doc.end() && m->is_string()) message = m->get<std::string>();
    }
  } catch (const json::exception&) {
  }
  // Drops a namespace prefix: "com.amazonaws.kms#AccessDeniedException" becomes
  // "AccessDeniedException".
  if (auto hash = type.rfind('#'); hash != std::string::npos) type = type.substr(hash + 1);
  if (type.empty()) type = "KMS error";
  std::string text = type + ": " + message + "\n\tstatus code: " + std::to_string(r.status);
  if (!r.requestID.empty()) text += ", request id: " + r.requestID;
  return Error(text);
}

}  // namespace

Result<std::string> DecryptDataKey(const std::string& keyID, const std::string& region,
                                   const std::string& encryptedKey) {
  auto session = newAwsSession(region, "kms");
  if (!session) {
    log::error("Error in DecryptKey new AWS session", session.error());
    return fail(session.error());
  }
  json request = {{"CiphertextBlob", base64Encode(encryptedKey)}, {"KeyId", keyID}};
  // The key id may come from decoded ciphertext and hold invalid UTF-8; the replace handler
  // substitutes such bytes where dump would otherwise throw.
  auto reply = post(*session, "TrentService.Decrypt", request.dump(-1, ' ', false, json::error_handler_t::replace));
  if (!reply) return fail(reply.error());
  if (reply->status != 200) return fail(serviceError(*reply));
  std::string plaintext;
  try {
    json doc = json::parse(reply->body);
    // An answer that is valid JSON but no object takes the same path as one that lacks the field.
    auto p = doc.is_object() ? doc.find("Plaintext") : doc.end();
    if (p == doc.end() || !p->is_string()) return fail("kms: Decrypt response without a Plaintext");
    plaintext = p->get<std::string>();
  } catch (const json::exception&) {
    return fail("kms: Decrypt response is not JSON");
  }
  auto key = base64Decode(plaintext, Base64Blame::Next);
  // The prefix shows that the bad base64 came from the KMS answer and not from the user's
  // ciphertext.
  if (!key) return fail("kms: Decrypt response: " + key.error().text());
  return key;
}

}  // namespace ombrix::cli
