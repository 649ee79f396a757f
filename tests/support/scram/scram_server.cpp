/*
 * Answers the two server turns of a SCRAM login while keeping derived keys instead of the
 * password. New computes the keys, ServerFirstMessage records the client's header, bare message
 * and joined nonce, and ServerFinalMessage rebuilds the signed text from those records to check
 * the proof and sign the reply. The turns must come in that order, and an accepted first message
 * replaces the records of an earlier one.
 */
#include "scram/scram_server.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/base64.h"

namespace ombrix::sidecars {
namespace {

// RFC 5802 saslname: "=2C" and "=3D" stand for "," and "="; anything else is taken as it is.
std::string unescapeName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The loop's own increment adds the third character, so "a=2Cb" becomes "a,b".
    if (s.substr(i).starts_with("=2C")) {
      out += ',';
      i += 2;
    } else if (s.substr(i).starts_with("=3D")) {
      out += '=';
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

Result<ScramServer> ScramServer::New(std::string_view mechanism, std::string user, std::string_view passwordText,
                                     std::string salt, int iterations, std::string serverNonce) {
  auto hash = ScramHash::ForMechanism(mechanism);
  if (!hash) return fail(hash.error());
  if (iterations <= 0) return fail("iteration count must be positive");
  if (serverNonce.empty()) {
    unsigned char b[18];
    if (RAND_bytes(b, sizeof b) != 1) return fail("no random bytes for a nonce");
    // Base64 has no comma, which would end the nonce attribute early; 18 bytes give 24 characters
    // without padding.
    serverNonce = base64Encode(std::string_view(reinterpret_cast<char*>(b), sizeof b));
  }
  ScramServer s;
  s.hash_ = *hash;
  std::string salted = s.hash_.SaltedPassword(passwordText, salt, iterations);
  // The digest of the client key can check a proof but not produce one.
  s.storedKey_ = s.hash_.Digest(s.hash_.HMAC(salted, "Client Key"));
  s.serverKey_ = s.hash_.HMAC(salted, "Server Key");
  wipe(salted);
  s.user_ = std::move(user);
  s.salt_ = std::move(salt);
  s.iterations_ = iterations;
  s.serverNonce_ = std::move(serverNonce);
  return s;
}

Result<std::string> ScramServer::ServerFirstMessage(std::string_view message) {
  // gs2-header: "n," or "y," then an optional "a=authzid", then ","; no channel binding.
  if (!message.starts_with("n,") && !message.starts_with("y,")) return fail("invalid client-first-message");
  // Starting at 2 skips the comma after the flag: "n,,n=user,r=abc" splits into the header "n,,"
  // and the bare message "n=user,r=abc".
  auto second = message.find(',', 2);
  if (second == std::string_view::npos) return fail("invalid client-first-message");
  gs2Header_ = std::string(message.substr(0, second + 1));
  std::string_view bare = message.substr(second + 1);
  if (!bare.starts_with("n=")) return fail("invalid client-first-message");
  auto nonceAt = bare.find(",r=");
  if (nonceAt == std::string_view::npos) return fail("invalid client-first-message");
  std::string name = unescapeName(bare.substr(2, nonceAt - 2));
  std::string_view clientNonce = bare.substr(nonceAt + 3);
  // Extensions after the nonce are cut off here but stay in the bare message, which the proof
  // covers.
  clientNonce = clientNonce.substr(0, clientNonce.find(','));
  if (clientNonce.empty()) return fail("invalid client-first-message");
  if (name != user_) return fail("unknown user");
  clientFirstBare_ = std::string(bare);
  combinedNonce_ = std::string(clientNonce) + serverNonce_;
  serverFirst_ = "r=" + combinedNonce_ + ",s=" + base64Encode(salt_) + ",i=" + std::to_string(iterations_);
  return serverFirst_;
}

Result<std::string> ScramServer::ServerFinalMessage(std::string_view message) {
  if (serverFirst_.empty()) return fail("client-final-message before client-first-message");
  auto proofAt = message.rfind(",p=");
  if (proofAt == std::string_view::npos) return fail("invalid client-final-message");
  std::string_view withoutProof = message.substr(0, proofAt);
  if (withoutProof != "c=" + base64Encode(gs2Header_) + ",r=" + combinedNonce_) {
    // The message is already refused; this test only picks the error. For the header "n,," the
    // expected start is "c=biws,".
    if (!withoutProof.starts_with("c=" + base64Encode(gs2Header_) + ",")) return fail("invalid channel binding");
    return fail("invalid SCRAM nonce");
  }
  auto proof = base64Decode(message.substr(proofAt + 3));
  if (!proof) return fail("invalid client proof", proof.error());
  std::string authMessage = clientFirstBare_ + "," + serverFirst_ + "," + std::string(withoutProof);
  // The proof is the client key XORed with this HMAC, so a second XOR recovers the key, and its
  // digest must equal the stored one.
  std::string clientKey = xorBytes(*proof, hash_.HMAC(storedKey_, authMessage));
  std::string check = hash_.Digest(clientKey);
  // The length is tested first, so a proof of the wrong size fails whatever its bytes; the
  // comparison takes the same time wherever the bytes differ.
  if (proof->size() != storedKey_.size() || CRYPTO_memcmp(check.data(), storedKey_.data(), storedKey_.size()) != 0)
    return fail("authentication failed");
  return "v=" + base64Encode(hash_.HMAC(serverKey_, authMessage));
}

}  // namespace ombrix::sidecars
