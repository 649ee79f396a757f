/*
 * Computes the client side of a SCRAM-SHA-256 login as plain string work, with no network access.
 * The calls have a fixed order: the client's first message is recorded, the server's reply is
 * parsed for nonce, salt and iteration count, the final message is built with its proof, and the
 * server's signature is checked last. Each step leaves in the object what the next one reads, and
 * the salted password and auth message behind the proof are reused to check the server.
 */
#include "sidecars/postgres/scram_client.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <cstdio>

namespace ombrix::sidecars::postgres {
namespace {

constexpr const char* kMalformedNoR = "invalid SCRAM server-first-message received from server: did not include r=";
constexpr const char* kMalformedNoS = "invalid SCRAM server-first-message received from server: did not include s=";
constexpr const char* kMalformedNoI = "invalid SCRAM server-first-message received from server: did not include i=";

std::string sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// OPENSSL_cleanse is used because the compiler may drop a plain memset on a buffer that is about
// to die. The string keeps its length and holds zeros afterwards.
void wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace

// Whoever holds the salted password can compute proofs for this salt and count without the
// password itself, so it is zeroed before the memory is freed.
ScramClient::~ScramClient() {
  wipe(dsSaltedPassword);
}

std::string newClientNonce() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // These two lines set the version 4 and variant bits of a random UUID: 0xa7 becomes 0x47 here,
  // and 0xff becomes 0xbf below. The text form has no comma, which would end the r= field early.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

// The leading "n,," declares no channel binding and no separate authorization identity. The user
// name stays empty because PostgreSQL takes it from the startup message.
std::string clientFirstMessage(std::string_view nonce) { return "n,,n=,r=" + std::string(nonce); }

// Everything after the only "r=" is the nonce, so "n,,n=,r=abc" yields "abc" and the bare message
// "n=,r=abc". The bare form later becomes the first part of the auth message.
Status ScramClient::setFirstClientFirstMessage(std::string_view message) {
  auto at = message.find("r=");
  if (at == std::string_view::npos || message.find("r=", at + 2) != std::string_view::npos)
    return fail("invalid nonce");
  clientNonce = std::string(message.substr(at + 2));
  clientFirstMessageBare = "n=,r=" + clientNonce;
  return {};
}

// Fields must come in the order r, s, i. With client nonce "abc", "r=abcXYZ,s=AAEC,i=4096" gives
// the salt bytes 00 01 02 and 4096 iterations. Members are filled during parsing, so a failure can
// leave some of them already replaced.
Status ScramClient::recvServerFirstMessage(std::string_view message) {
  // Kept byte for byte, since both sides run an HMAC over this exact text.
  serverFirstMessage = std::string(message);
  if (!message.starts_with("r=")) return fail(kMalformedNoR);
  std::string_view rest = message.substr(2);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(kMalformedNoS);
  clientAndServerNonce = std::string(rest.substr(0, comma));
  rest = rest.substr(comma + 1);
  if (rest.size() < 2 || !rest.starts_with("s=")) return fail(kMalformedNoS);
  rest = rest.substr(2);
  comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(kMalformedNoI);
  std::string_view saltText = rest.substr(0, comma);
  rest = rest.substr(comma + 1);
  if (rest.size() < 2 || !rest.starts_with("i=")) return fail(kMalformedNoI);
  auto decoded = base64Decode(saltText);
  if (!decoded) return fail("invalid SCRAM salt received from server", decoded.error());
  salt = std::move(*decoded);
  std::string_view count = rest.substr(2);
  int n = 0;
  auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
  if (ec == std::errc::result_out_of_range)
    return fail("invalid SCRAM iteration count received from server: parsing \"" + std::string(count) +
                "\": value out of range");
  // from_chars stops at the first character that is not a digit, so "4096,x" would pass as 4096
  // without the check on end.
  if (ec != std::errc() || end != count.data() + count.size())
    return fail("invalid SCRAM iteration count received from server: parsing \"" + std::string(count) +
                "\": invalid syntax");
  if (n <= 0)
    return fail("invalid SCRAM iteration count received from server: " + std::to_string(n) + " is not positive");
  iterations = n;
  // The echoed prefix ties the reply to this exchange; the length check after it makes sure the
  // server added a part of its own.
  if (!clientAndServerNonce.starts_with(clientNonce))
    return fail("invalid SCRAM nonce: did not start with client nonce");
  if (clientAndServerNonce.size() <= clientNonce.size()) return fail("invalid SCRAM nonce: did not include server nonce");
  return {};
}

Result<std::string> ScramClient::clientFinalMessageDsCreds(std::string_view password) {
  // "biws" is the base64 of "n,,", so it has to change together with the header in
  // clientFirstMessage.
  std::string withoutProof = "c=biws,r=" + clientAndServerNonce;
  wipe(dsSaltedPassword);
  dsSaltedPassword.assign(32, '\0');
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()), iterations,
                        EVP_sha256(), 32, reinterpret_cast<unsigned char*>(dsSaltedPassword.data())) != 1)
    return fail("failed to derive the SCRAM salted password");
  dsAuthMessage = clientFirstMessageBare + "," + serverFirstMessage + "," + withoutProof;
  return withoutProof + ",p=" + computeClientProof(dsSaltedPassword, dsAuthMessage);
}

Status ScramClient::verifyServerFinalMessage(std::string_view message) const {
  if (message.starts_with("e=")) return fail("SCRAM authentication failed on the server: " + std::string(message.substr(2)));
  // An empty auth message means no proof has been built yet, so a signature arriving that early is
  // refused.
  if (!message.starts_with("v=") || dsAuthMessage.empty()) return fail("invalid SCRAM server-final-message received from server");
  std::string_view got = message.substr(2);
  if (auto comma = got.find(','); comma != std::string_view::npos) got = got.substr(0, comma);
  std::string want = computeServerSignature(dsSaltedPassword, dsAuthMessage);
  // Sizes are compared first because CRYPTO_memcmp reads want.size() bytes from both buffers; its
  // running time does not depend on where they differ.
  if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
    return fail("invalid SCRAM server signature: the server does not know the password");
  return {};
}

std::string computeHMAC(std::string_view key, std::string_view msg) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(msg.data()),
       msg.size(), out, &n);
  return std::string(reinterpret_cast<char*>(out), n);
}

// The proof is the client key XORed with a signature made from the key's hash. A server that
// stores only the hash can undo the XOR, hash the result and compare.
std::string computeClientProof(std::string_view saltedPassword, std::string_view authMessage) {
  std::string clientKey = computeHMAC(saltedPassword, "Client Key");
  std::string storedKey = sha256(clientKey);
  std::string signature = computeHMAC(storedKey, authMessage);
  std::string proof(clientKey.size(), '\0');
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = static_cast<char>(clientKey[i] ^ signature[i]);
  std::string out = base64Encode(proof);
  wipe(clientKey);
  return out;
}

std::string computeServerSignature(std::string_view saltedPassword, std::string_view authMessage) {
  std::string serverKey = computeHMAC(saltedPassword, "Server Key");
  std::string out = base64Encode(computeHMAC(serverKey, authMessage));
  wipe(serverKey);
  return out;
}

std::string base64Encode(std::string_view bytes) {
  // Three bytes become four characters, rounded up: a 32-byte digest gives 4 * 11 = 44.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  auto bad = [](std::size_t at) { return fail("illegal base64 data at input byte " + std::to_string(at)); };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    // One leftover character is reported at its own position, two or three at the end of the text:
    // length 5 reports byte 4, length 6 reports byte 6.
    if (text.size() - i < 4) return bad(text.size() - i == 1 ? i : text.size());
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + static_cast<std::size_t>(k)];
      if (c == '=' && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Once padding has begun, only more padding may follow within the group: "AA=A" fails at
      // byte 3.
      if (pad > 0 || (v[k] = value(c)) < 0) return bad(i + static_cast<std::size_t>(k));
    }
    if (pad > 0 && i + 4 != text.size()) return bad(i + 4);
    // Four 6-bit values form 24 bits, and each '=' drops one byte from the end: "TWE=" gives
    // 0x4d6100, of which only "Ma" is kept.
    std::uint32_t word = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                         (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((word >> 16) & 0xff));
    if (pad < 2) out.push_back(static_cast<char>((word >> 8) & 0xff));
    if (pad < 1) out.push_back(static_cast<char>(word & 0xff));
    i += 4;
  }
  return out;
}

}  // namespace ombrix::sidecars::postgres
