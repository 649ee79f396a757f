/*
 * Runs the client's side of a SCRAM login as a chain of text messages: record our first message,
 * take in the server's reply, build the final message, then check the server's signature. Each
 * step leaves fields that a later one reads, so the order matters: the nonce check needs
 * clientNonce, the proof needs the salt and the count, and verification needs dsSaltedPassword and
 * dsAuthMessage. The exchanged texts are kept because both sides sign them joined together, and
 * one changed byte would spoil the proof.
 */
#include "sidecars/common/scram_client.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "core/base64.h"

namespace ombrix::sidecars {
namespace {

constexpr std::string_view kMalformed = "invalid SCRAM server-first-message received from server: ";
constexpr std::string_view kBadCount = "invalid SCRAM iteration count received from server";

// Gives at least one part, and keeps empty ones: text without the separator comes back whole. The
// parts are views into s, so s must outlive them.
std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + sep.size())
    parts.push_back(s.substr(start, pos - start));
  parts.push_back(s.substr(start));
  return parts;
}

std::unexpected<Error> badCount(const std::string& why) { return fail(std::string(kBadCount) + ": " + why); }

// Decimal int like Go's strconv.Atoi, with its error texts.
Result<long> atoi(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool syntax = !digits.empty();
  for (char c : digits) syntax = syntax && c >= '0' && c <= '9';
  if (!syntax) return fail("strconv.Atoi: parsing " + quoteText(text) + ": invalid syntax");
  long v = 0;
  // from_chars takes a leading minus but no plus, so "+4096" is read as "4096". Empty text was
  // refused above, which makes text[0] valid here.
  std::string_view num = text[0] == '+' ? text.substr(1) : text;
  auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // Only digits with an optional sign get this far, so a failure here means overflow.
  if (ec != std::errc() || ptr != num.data() + num.size())
    return fail("strconv.Atoi: parsing " + quoteText(text) + ": value out of range");
  return v;
}

}  // namespace

Result<ScramClient> ScramClient::New(std::string_view mechanism, ScramCountRules rules) {
  auto hash = ScramHash::ForMechanism(mechanism);
  if (!hash) return fail(hash.error());
  ScramClient c;
  c.mechanism = std::string(mechanism);
  c.hash = *hash;
  c.rules_ = rules;
  return c;
}

// Whoever holds the salted password can compute proofs without the password, so its bytes are
// cleared.
ScramClient::~ScramClient() { wipe(dsSaltedPassword); }

Status ScramClient::setFirstClientFirstMessage(std::string_view message) {
  auto parts = split(message, "r=");
  if (parts.size() != 2) return fail("invalid nonce");
  auto header = split(parts[0], ",,");
  if (header.size() != 2) return fail("invalid nonce");
  clientNonce = std::string(parts[1]);
  // For "n,,n=user,r=abc" the parts are "n,,n=user," and "abc", the header's second half is
  // "n=user,", and the bare message becomes "n=user,r=abc".
  clientFirstMessageBare = std::string(header[1]) + "r=" + clientNonce;
  return {};
}

Status ScramClient::recvServerFirstMessage(std::string_view message) {
  serverFirstMessage = std::string(message);
  if (!message.starts_with("r=")) return fail(std::string(kMalformed) + "did not include r=");
  std::string_view rest = message.substr(2);
  auto comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(std::string(kMalformed) + "did not include s=");
  clientAndServerNonce = std::string(rest.substr(0, comma));
  rest = rest.substr(comma + 1);
  if (!rest.starts_with("s=")) return fail(std::string(kMalformed) + "did not include s=");
  rest = rest.substr(2);
  comma = rest.find(',');
  if (comma == std::string_view::npos) return fail(std::string(kMalformed) + "did not include i=");
  std::string_view saltText = rest.substr(0, comma);
  rest = rest.substr(comma + 1);
  if (!rest.starts_with("i=")) return fail(std::string(kMalformed) + "did not include i=");
  auto decoded = base64Decode(saltText);
  if (!decoded) return fail("invalid SCRAM salt received from server", decoded.error());
  salt = std::move(*decoded);
  // Everything after "i=" goes in as the count, so a trailing field such as ",x=ext" makes the
  // count invalid under both rules.
  if (auto st = readIterations(rest.substr(2)); !st) return st;
  // The prefix ties the reply to this login, so a reply recorded from another one is refused. Once
  // the prefix holds, a size no greater than ours means the server added nothing.
  if (!clientAndServerNonce.starts_with(clientNonce))
    return fail("invalid SCRAM nonce: did not start with client nonce");
  if (clientAndServerNonce.size() <= clientNonce.size())
    return fail("invalid SCRAM nonce: did not include server nonce");
  return {};
}

Status ScramClient::readIterations(std::string_view count) {
  if (rules_ == ScramCountRules::PostgreSQL) {
    int n = 0;
    // from_chars refuses a plus sign, so "+4096" is a syntax error here, while "-5" parses and is
    // caught by the check for a positive count.
    auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), n);
    if (ec == std::errc::result_out_of_range)
      return badCount("parsing \"" + std::string(count) + "\": value out of range");
    if (ec != std::errc() || end != count.data() + count.size())
      return badCount("parsing \"" + std::string(count) + "\": invalid syntax");
    if (n <= 0) return badCount(std::to_string(n) + " is not positive");
    iterations = n;
    return {};
  }
  auto n = atoi(count);
  if (!n) return fail(kBadCount, n.error());
  if (*n <= 0) return badCount("iteration count must be positive");
  if (*n > kMaxScramIterations)
    return badCount("iteration count " + std::to_string(*n) + " exceeds the limit of " +
                    std::to_string(kMaxScramIterations));
  // The limit checked above keeps the value within int, so the cast loses nothing.
  iterations = static_cast<int>(*n);
  return {};
}

Result<std::string> ScramClient::clientFinalMessageDsCreds(std::string_view passwordText) {
  // The same text is signed and then sent with the proof appended, so the two cannot differ.
  std::string withoutProof = "c=biws,r=" + clientAndServerNonce;
  // Clears the result of an earlier call before the assignment replaces it.
  wipe(dsSaltedPassword);
  dsSaltedPassword = hash.SaltedPassword(passwordText, salt, iterations);
  if (dsSaltedPassword.empty()) return fail("failed to derive the SCRAM salted password");
  dsAuthMessage = clientFirstMessageBare + "," + serverFirstMessage + "," + withoutProof;
  return withoutProof + ",p=" + computeClientProof(dsSaltedPassword, dsAuthMessage);
}

Status ScramClient::verifyServerFinalMessage(std::string_view message) const {
  if (message.starts_with("e="))
    return fail("SCRAM authentication failed on the server: " + std::string(message.substr(2)));
  // An empty dsAuthMessage means no final message was built yet, so there is nothing to verify
  // against.
  if (!message.starts_with("v=") || dsAuthMessage.empty())
    return fail("invalid SCRAM server-final-message received from server");
  std::string_view got = message.substr(2);
  if (auto comma = got.find(','); comma != std::string_view::npos) got = got.substr(0, comma);
  std::string want = computeServerSignature(dsSaltedPassword, dsAuthMessage);
  // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both;
  // its time does not depend on where they differ.
  if (got.size() != want.size() || CRYPTO_memcmp(got.data(), want.data(), want.size()) != 0)
    return fail("invalid SCRAM server signature: the server does not know the password");
  return {};
}

std::string ScramClient::computeClientProof(std::string_view saltedPassword, std::string_view authMessage) const {
  std::string clientKey = hash.HMAC(saltedPassword, "Client Key");
  // The signature is keyed by the digest of the client key. A server that stores that digest can
  // compute the signature, XOR it out of the proof and hash the key it gets back, so it need not
  // store the key.
  std::string signature = hash.HMAC(hash.Digest(clientKey), authMessage);
  std::string out = base64Encode(xorBytes(clientKey, signature));
  wipe(clientKey);
  return out;
}

std::string ScramClient::computeServerSignature(std::string_view saltedPassword, std::string_view authMessage) const {
  std::string serverKey = hash.HMAC(saltedPassword, "Server Key");
  std::string out = base64Encode(hash.HMAC(serverKey, authMessage));
  wipe(serverKey);
  return out;
}

Result<std::string> newClientNonce() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return fail("no random bytes for a nonce");
  // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10, so 0xff turns into
  // 0x4f and 0xbf. The other 122 bits stay random.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Hyphens before these bytes group the digits 8-4-4-4-12, 36 characters in all. The text has
    // no comma, so it stays whole in messages split at commas.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::string clientFirstMessage(std::string_view user, std::string_view nonce) {
  return "n,,n=" + std::string(user) + ",r=" + std::string(nonce);
}

}  // namespace ombrix::sidecars
