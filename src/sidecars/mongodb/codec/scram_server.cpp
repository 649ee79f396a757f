/*
 * Runs the server side of one SCRAM exchange. New derives the keys from the password,
 * ServerFirstMessage answers the client's opening with nonce, salt and iteration count, and
 * ServerFinalMessage checks the client's proof and returns the server's signature. The calls must
 * come in that order, since the last step rebuilds the signed text from what the first one stored.
 * An object therefore serves one exchange at a time.
 */
#include "sidecars/mongodb/codec/scram_server.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "sidecars/mongodb/codec/base64.h"
#include "sidecars/mongodb/codec/scram_crypto.h"

namespace ombrix::sidecars::mongodb::wire {
namespace {

// RFC 5802 saslname: "=2C" and "=3D" stand for "," and "="; anything else is taken as it is.
std::string unescapeName(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Adding 2 here plus the loop's own step consumes the three characters. The output is not
    // scanned again, so "=3D2C" becomes "=2C" and not a comma.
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

Result<ScramServer> ScramServer::New(std::string_view mechanism, std::string user, std::string_view password,
                                     std::string salt, int iterations, std::string serverNonce) {
  ScramServer s;
  int keyLen = 0;
  std::string passwordText;
  if (mechanism == "SCRAM-SHA-1") {
    s.h_ = EVP_sha1();
    // The key length equals the output size of the chosen hash, as SCRAM requires.
    keyLen = 20;
    passwordText = MongoPasswordDigest(user, password);
  } else if (mechanism == "SCRAM-SHA-256") {
    s.h_ = EVP_sha256();
    keyLen = 32;
    passwordText = std::string(password);
  } else {
    return fail("unsupported mechanism: " + quoteText(mechanism));
  }
  if (iterations <= 0) return fail("iteration count must be positive");
  // A caller may supply the nonce, which makes the exchange repeatable; an empty one asks for a
  // random one. Eighteen bytes encode to 24 base64 characters without padding, and base64 has no
  // comma that could end the attribute early.
  if (serverNonce.empty()) {
    unsigned char b[18];
    if (RAND_bytes(b, sizeof b) != 1) return fail("no random bytes for a nonce");
    serverNonce = base64Encode(std::string_view(reinterpret_cast<char*>(b), sizeof b));
  }
  std::string salted = scramSaltPassword(s.h_, passwordText, salt, iterations, keyLen);
  // The stored key is a hash of the client key, so it can check a proof but does not itself yield
  // the client key.
  s.storedKey_ = scramHash(s.h_, scramHMAC(s.h_, salted, "Client Key"));
  s.serverKey_ = scramHMAC(s.h_, salted, "Server Key");
  // Both strings would be enough to derive the keys again, so they are wiped once the two keys
  // exist.
  OPENSSL_cleanse(salted.data(), salted.size());
  OPENSSL_cleanse(passwordText.data(), passwordText.size());
  s.user_ = std::move(user);
  s.salt_ = std::move(salt);
  s.iterations_ = iterations;
  s.serverNonce_ = std::move(serverNonce);
  return s;
}

Result<std::string> ScramServer::ServerFirstMessage(std::string_view message) {
  // gs2-header: "n," or "y," then an optional "a=authzid", then ","; no channel binding.
  if (!message.starts_with("n,") && !message.starts_with("y,")) return fail("invalid client-first-message");
  // The search starts at 2 to skip the first comma. For "n,,n=user,r=abc" the header is "n,," and
  // the bare part is "n=user,r=abc".
  auto second = message.find(',', 2);
  if (second == std::string_view::npos) return fail("invalid client-first-message");
  gs2Header_ = std::string(message.substr(0, second + 1));
  std::string_view bare = message.substr(second + 1);
  if (!bare.starts_with("n=")) return fail("invalid client-first-message");
  auto nonceAt = bare.find(",r=");
  if (nonceAt == std::string_view::npos) return fail("invalid client-first-message");
  // The name is unescaped before it is compared, as user_ holds the plain form.
  std::string name = unescapeName(bare.substr(2, nonceAt - 2));
  std::string_view clientNonce = bare.substr(nonceAt + 3);
  // Extensions after the nonce are cut off here, but they remain in the bare message that gets
  // signed.
  clientNonce = clientNonce.substr(0, clientNonce.find(','));
  if (clientNonce.empty()) return fail("invalid client-first-message");
  if (name != user_) return fail("unknown user");
  // Kept exactly as received, because both sides sign these bytes; a rebuilt message could differ
  // and make the proof fail.
  clientFirstBare_ = std::string(bare);
  combinedNonce_ = std::string(clientNonce) + serverNonce_;
  // Set after the checks above have passed; ServerFinalMessage takes a non-empty value as the sign
  // that this step succeeded.
  serverFirst_ = "r=" + combinedNonce_ + ",s=" + base64Encode(salt_) + ",i=" + std::to_string(iterations_);
  return serverFirst_;
}

Result<std::string> ScramServer::ServerFinalMessage(std::string_view message) {
  if (serverFirst_.empty()) return fail("client-final-message before client-first-message");
  // The proof is the last attribute, so the search runs from the end. In "c=biws,r=abcXYZ,p=..."
  // the part before ",p=" is the text that was signed.
  auto proofAt = message.rfind(",p=");
  if (proofAt == std::string_view::npos) return fail("invalid client-final-message");
  std::string_view withoutProof = message.substr(0, proofAt);
  // The whole text must match: "biws" is the base64 of the header "n,,", and the nonce is the
  // client's followed by the server's. The inner test merely chooses the error, so an extra
  // attribute after the nonce is also reported as a nonce error.
  if (withoutProof != "c=" + base64Encode(gs2Header_) + ",r=" + combinedNonce_) {
    if (!withoutProof.starts_with("c=" + base64Encode(gs2Header_) + ",")) return fail("invalid channel binding");
    return fail("invalid SCRAM nonce");
  }
  auto proof = base64Decode(message.substr(proofAt + 3));
  if (!proof) return fail("invalid client proof", proof.error());
  std::string authMessage = clientFirstBare_ + "," + serverFirst_ + "," + std::string(withoutProof);
  // The proof is the client key XORed with this HMAC, so a second XOR gives the client key back.
  // Its hash must equal the stored key.
  std::string clientKey = xorBytes(*proof, scramHMAC(h_, storedKey_, authMessage));
  std::string check = scramHash(h_, clientKey);
  // The size is tested apart because check has the hash's length whatever the proof's length was.
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  if (proof->size() != storedKey_.size() ||
      CRYPTO_memcmp(check.data(), storedKey_.data(), storedKey_.size()) != 0)
    return fail("authentication failed");
  // Signing the same text with the server key lets the client verify that the server holds that
  // key too.
  return "v=" + base64Encode(scramHMAC(h_, serverKey_, authMessage));
}

}  // namespace ombrix::sidecars::mongodb::wire
