/*
 * Runs the client half of a SCRAM exchange purely on strings, with no I/O of its own. State builds
 * up in message order: the client-first text gives the nonce and bare part, the server-first text
 * gives the combined nonce, salt and iteration count, and the final message derives the salted
 * password and auth message. Verifying the server's signature needs those last two, so the calls
 * must follow that order. Parse failures come back as error results, while a wrong server
 * signature is a plain false.
 */
#include "sidecars/mongodb/wire/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "sidecars/mongodb/wire/base64.h"
#include "sidecars/mongodb/wire/scram_crypto.h"

namespace ombrix::sidecars::mongodb::wire {
namespace {

// Keeps empty pieces, so "n,,n=ds," split at ",," gives "n" and "n=ds,". The views point into s,
// which must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + sep.size())
    parts.push_back(s.substr(start, pos - start));
  parts.push_back(s.substr(start));
  return parts;
}

// Decimal int like Go's strconv.Atoi, with its error texts.
Result<long> parseCount(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Empty text or a lone sign leaves no digits and is a syntax error, which also guarantees that
  // text[0] exists below.
  bool syntax = !digits.empty();
  for (char c : digits) syntax = syntax && c >= '0' && c <= '9';
  if (!syntax) return fail("strconv.Atoi: parsing " + quoteText(text) + ": invalid syntax");
  long v = 0;
  // std::from_chars takes a leading minus but not a plus, so only the plus is dropped: "+4096"
  // parses as 4096.
  std::string_view num = text[0] == '+' ? text.substr(1) : text;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  if (ec != std::errc() || ptr != num.data() + num.size())
    return fail("strconv.Atoi: parsing " + quoteText(text) + ": value out of range");
  return v;
}

}  // namespace

Result<ScramClient> newScramClient(std::string_view mechanism) {
  ScramClient c;
  if (mechanism == "SCRAM-SHA-1") {
    c.h = EVP_sha1();
    c.keyLen = 20;
  } else if (mechanism == "SCRAM-SHA-256") {
    c.h = EVP_sha256();
    c.keyLen = 32;
  } else {
    return fail("unsupported mechanism: " + quoteText(mechanism));
  }
  return c;
}

Status ScramClient::setFirstClientFirstMessage(std::string_view message) {
  // "r=" must occur exactly once in the whole message, user name included: "n,,n=hr=x,r=abc"
  // splits into three parts and is refused.
  auto parts = split(message, "r=");
  if (parts.size() != 2) return fail("invalid nonce");
  auto header = split(parts[0], ",,");
  if (header.size() != 2) return fail("invalid nonce");
  clientNonce = std::string(parts[1]);
  // header[1] still ends with the comma before "r=", so "n=ds," + "r=" + "abc" restores
  // "n=ds,r=abc".
  clientFirstMessageBare = std::string(header[1]) + "r=" + clientNonce;
  return {};
}

Status ScramClient::recvServerFirstMessage(std::string_view message) {
  constexpr std::string_view kPrefix = "invalid SCRAM server-first-message received from server: ";
  // Kept byte for byte because the auth message must contain exactly what the server sent. It is
  // stored before parsing, so a failed call leaves the fields partly updated.
  serverFirstMessage = std::string(message);
  if (!message.starts_with("r=")) return fail(std::string(kPrefix) + "did not include r=");
  std::string_view rest = message.substr(2);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(std::string(kPrefix) + "did not include s=");
  clientAndServerNonce = std::string(rest.substr(0, comma));
  rest = rest.substr(comma + 1);
  if (!rest.starts_with("s=")) return fail(std::string(kPrefix) + "did not include s=");
  rest = rest.substr(2);
  comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(std::string(kPrefix) + "did not include i=");
  std::string_view saltText = rest.substr(0, comma);
  rest = rest.substr(comma + 1);
  if (!rest.starts_with("i=")) return fail(std::string(kPrefix) + "did not include i=");
  auto decoded = base64Decode(saltText);
  if (!decoded) return fail("invalid SCRAM salt received from server", decoded.error());
  salt = std::move(*decoded);
  // Everything after "i=" is the count, so a trailing extension as in "4096,e=x" is a syntax
  // error.
  auto count = parseCount(rest.substr(2));
  if (!count) return fail("invalid SCRAM iteration count received from server", count.error());
  if (*count <= 0)
    return fail("invalid SCRAM iteration count received from server: iteration count must be positive");
  if (*count > kMaxScramIterations)
    return fail("invalid SCRAM iteration count received from server: iteration count " + std::to_string(*count) +
                " exceeds the limit of " + std::to_string(kMaxScramIterations));
  // The limit checked above keeps the value within int.
  iterations = static_cast<int>(*count);
  if (!std::string_view(clientAndServerNonce).starts_with(clientNonce))
    return fail("invalid SCRAM nonce: did not start with client nonce");
  // The prefix already matched, so equal length means the server added no nonce of its own.
  if (clientAndServerNonce.size() <= clientNonce.size())
    return fail("invalid SCRAM nonce: did not include server nonce");
  return {};
}

std::string ScramClient::clientFinalMessageDsCreds(std::string_view user, std::string_view password) {
  if (keyLen == 20) return clientFinalMessage(MongoPasswordDigest(user, password));
  return clientFinalMessage(password);
}

std::string ScramClient::clientFinalMessage(std::string_view passwordText) {
  std::string withoutProof = "c=biws,r=" + clientAndServerNonce;
  dsSaltedPassword = scramSaltPassword(h, passwordText, salt, iterations, keyLen);
  // Both sides must build this same text. It is stored because the server's signature covers it
  // too.
  dsAuthMessage = clientFirstMessageBare + "," + serverFirstMessage + "," + withoutProof;
  return withoutProof + ",p=" + computeClientProof(dsSaltedPassword, dsAuthMessage);
}

std::string ScramClient::computeClientProof(std::string_view saltedPassword, std::string_view authMessage) const {
  std::string clientKey = computeHMAC(saltedPassword, "Client Key");
  std::string storedKey = scramHash(h, clientKey);
  std::string clientSignature = computeHMAC(storedKey, authMessage);
  return base64Encode(xorBytes(clientKey, clientSignature));
}

std::string ScramClient::computeHMAC(std::string_view key, std::string_view data) const {
  return scramHMAC(h, key, data);
}

bool ScramClient::verifyServerFinalMessage(std::string_view message) const {
  // An empty salted password means no client-final-message was built yet, so there is nothing to
  // verify against.
  if (!message.starts_with("v=") || dsSaltedPassword.empty()) return false;
  auto signature = base64Decode(message.substr(2));
  if (!signature) return false;
  std::string expected = computeHMAC(computeHMAC(dsSaltedPassword, "Server Key"), dsAuthMessage);
  // Sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both buffers.
  return signature->size() == expected.size() &&
         CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) == 0;
}

Result<std::string> newUuidV4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return fail("no random bytes for a nonce");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Sets the top two bits to binary 10, so this byte's first hex digit is 8, 9, a or b.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits: 32 digits and 4
    // hyphens make 36.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace ombrix::sidecars::mongodb::wire
