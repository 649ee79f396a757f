/*
 * Rebuilds the AWS Signature Version 4 of an incoming Decrypt call from the configured secret,
 * notes the result in a KmsCall, and only then picks an answer. handle() does this for the
 * loopback server: a request with a problem is refused, a fixed answer comes next, and the
 * registered data keys come last. mu_ guards the keys, the fixed answer and the recorded calls,
 * which the test and the server's handler share. sealValue() stands apart from the server: it
 * encrypts a value locally under a data key that a test can register with addDataKey().
 */
#include "cli/fake_kms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <chrono>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/base64.h"

namespace ombrix::cli::testing {
namespace {

using api::testing::FakeResponse;
using api::testing::RecordedRequest;
using nlohmann::json;

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[p[i] >> 4]);
    out.push_back(digits[p[i] & 15]);
  }
  return out;
}

std::string sha256Hex(const std::string& data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return hex(md, sizeof md);
}

// Returns the 32 raw bytes rather than hex, so that one result can be the key of the next call in
// the signing key derivation. The length is passed along, since the bytes may include zeros.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &n);
  return std::string(reinterpret_cast<char*>(md), n);
}

// Signature Version 4 signs header values without the blanks around them: " a b " gives b = 1, e =
// 3 and so "a b". A value of blanks alone becomes empty.
std::string trimmed(std::string v) {
  auto b = v.find_first_not_of(" \t");
  auto e = v.find_last_not_of(" \t");
  return b == std::string::npos ? "" : v.substr(b, e - b + 1);
}

FakeResponse kmsError(int status, const std::string& type, const std::string& message) {
  return {status, "application/x-amz-json-1.1", json{{"__type", type}, {"message", message}}.dump(), false};
}

}  // namespace

FakeKms::FakeKms(std::string accessKeyID, std::string secretAccessKey)
    : accessKeyID_(std::move(accessKeyID)), secretAccessKey_(std::move(secretAccessKey)) {
  // server_ is the last member declared, so the mutex and lists that handle() uses are built
  // before it and destroyed after it.
  server_.on("/", [this](const RecordedRequest& r) { return handle(r); });
}

void FakeKms::addDataKey(const std::string& keyID, const std::string& blob, const std::string& dataKey) {
  std::lock_guard lock(mu_);
  keys_.push_back({keyID, blob, dataKey});
}

// Stays in force for later requests until another call replaces it. A request with a signature
// problem still gets its 400.
void FakeKms::answerWith(int status, std::string body) {
  std::lock_guard lock(mu_);
  fixed_ = FakeResponse{status, "application/x-amz-json-1.1", std::move(body), false};
}

std::vector<KmsCall> FakeKms::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

// Problems are collected instead of returned at once, so that a refused request is recorded too.
// Inside the signature branch a later check replaces the earlier message; the target, content type
// and body checks append theirs.
FakeResponse FakeKms::handle(const RecordedRequest& r) {
  KmsCall call;
  call.sessionToken = r.header("x-amz-security-token");
  // Authorization: AWS4-HMAC-SHA256 Credential=AKID/DATE/REGION/SERVICE/aws4_request, SignedHeaders=a;b, Signature=hex
  static const std::regex auth(
      R"(AWS4-HMAC-SHA256 Credential=([^/]+)/(\d{8})/([^/]+)/([^/]+)/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64}))");
  std::smatch m;
  std::string authorization = r.header("authorization");
  std::string date = r.header("x-amz-date");
  if (!std::regex_match(authorization, m, auth)) {
    call.signatureProblem = "no SigV4 authorization header: " + authorization;
  } else {
    call.accessKeyID = m[1];
    call.region = m[3];
    std::string day = m[2], service = m[4], signedHeaders = m[5], signature = m[6];
    // The canonical request starts with the method, the path "/" and an empty query string, each
    // ended by a newline. A client that signed another path or a query therefore ends in a
    // mismatch.
    std::string canonical = r.method + "\n/\n\n";
    std::set<std::string> signedSet;
    std::stringstream names(signedHeaders);
    // Keeps the order in which the client listed the names, because that order is part of what was
    // signed.
    for (std::string name; std::getline(names, name, ';');) {
      signedSet.insert(name);
      canonical += name + ":" + trimmed(r.header(name)) + "\n";
    }
    // Each header line already ended in a newline, so this one makes the blank line the format
    // requires before the list of names.
    canonical += "\n" + signedHeaders + "\n" + sha256Hex(r.body);
    std::string scope = day + "/" + call.region + "/" + service + "/aws4_request";
    std::string toSign = "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(canonical);
    // The innermost call comes first: day, region, service, then the fixed ending. Day, region and
    // service come from the request's own scope, so a request signed for another region still
    // verifies and its region is merely recorded.
    std::string key = hmac(hmac(hmac(hmac("AWS4" + secretAccessKey_, day), call.region), service), "aws4_request");
    std::string expected = hmac(key, toSign);
    // A header that is sent but left out of the signed list does not upset the signature, so
    // coverage needs a check of its own.
    for (const char* must : {"host", "x-amz-date", "x-amz-target", "content-type"})
      if (!signedSet.contains(must)) call.signatureProblem = std::string("header not signed: ") + must;
    if (!call.sessionToken.empty() && !signedSet.contains("x-amz-security-token"))
      call.signatureProblem = "session token not signed";
    if (call.accessKeyID != accessKeyID_) call.signatureProblem = "unknown access key " + call.accessKeyID;
    if (service != "kms") call.signatureProblem = "signed for service " + service;
    // Ties the timestamp to the day in the scope. Neither is compared with the clock, so an old
    // request passes.
    if (!date.starts_with(day)) call.signatureProblem = "date " + date + " outside scope " + day;
    if (hex(reinterpret_cast<const unsigned char*>(expected.data()), expected.size()) != signature)
      call.signatureProblem = "signature mismatch";
  }
  if (r.header("x-amz-target") != "TrentService.Decrypt")
    call.signatureProblem += " wrong target " + r.header("x-amz-target");
  if (r.header("content-type") != "application/x-amz-json-1.1")
    call.signatureProblem += " wrong content type " + r.header("content-type");

  // Stays empty when the field is absent or is not Base64, and the lookup below then treats it
  // like another unknown blob. A KeyId of the wrong JSON type also throws and counts as a bad
  // body.
  std::string blob;
  try {
    json req = json::parse(r.body);
    call.keyID = req.value("KeyId", "");
    blob = base64Decode(req.value("CiphertextBlob", "")).value_or("");
  } catch (const json::exception&) {
    call.signatureProblem += " body is not JSON";
  }

  // Taken only here because the work above uses the request and the credentials, which are fixed
  // at construction. Recording comes before the first return, so calls() includes refused
  // requests.
  std::lock_guard lock(mu_);
  calls_.push_back(call);
  if (!call.signatureProblem.empty()) return kmsError(400, "InvalidSignatureException", call.signatureProblem);
  if (fixed_) return *fixed_;
  // The blob is matched first and the key ID second, which separates a known blob under the wrong
  // key from an unknown blob. The first entry with the blob decides, so registering the same blob
  // again has no effect.
  for (auto& k : keys_)
    if (k.blob == blob) {
      if (k.keyID != call.keyID)
        return kmsError(400, "IncorrectKeyException", "The key ID in the request does not identify the key used");
      return {200, "application/x-amz-json-1.1",
              json{{"KeyId", "arn:aws:kms:" + call.region + ":111122223333:key/" + k.keyID},
                   {"Plaintext", base64Encode(k.dataKey)},
                   {"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"}}
                  .dump(),
              false};
    }
  return kmsError(400, "InvalidCiphertextException", "");
}

std::string sealValue(const std::string& plaintext, const std::string& dataKey) {
  // The key length selects the AES variant, and lengths other than 16 and 24 are taken as 32. The
  // cipher reads that many bytes, so the caller must pass 16, 24 or 32.
  const EVP_CIPHER* cipher = dataKey.size() == 16   ? EVP_aes_128_gcm()
                             : dataKey.size() == 24 ? EVP_aes_192_gcm()
                                                    : EVP_aes_256_gcm();
  // Twelve bytes is the default GCM nonce length, so the context needs no extra setting. A fresh
  // nonce makes two seals of the same text differ.
  unsigned char nonce[12];
  RAND_bytes(nonce, sizeof nonce);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(reinterpret_cast<char*>(nonce), sizeof nonce);
  // GCM adds no padding, so the ciphertext is as long as the plaintext: 5 bytes seal to 12 + 5 +
  // 16 = 33 bytes before Base64.
  std::string body(plaintext.size(), '\0');
  int n = 0, last = 0;
  unsigned char tag[16];
  EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(dataKey.data()), nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &n,
                    reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
  // Adds no bytes in GCM but completes the tag, so it has to run before the tag is fetched.
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(body.data()) + n, &last);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, sizeof tag, tag);
  EVP_CIPHER_CTX_free(ctx);
  out += body;
  out.append(reinterpret_cast<char*>(tag), sizeof tag);
  return base64Encode(out);
}

}  // namespace ombrix::cli::testing
