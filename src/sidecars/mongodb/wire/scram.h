#pragma once
// Client side of SCRAM-SHA-1 (with MongoDB's password digest) and SCRAM-SHA-256,
// RFC 5802 messages without channel binding. SASLprep is not applied: a password is
// used as it is, which is what SASLprep yields for printable ASCII passwords.
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "core/error.h"

namespace ombrix::sidecars::mongodb::wire {

// An iteration count above this is refused: a hostile server could otherwise keep a
// session busy in PBKDF2 for hours.
inline constexpr long kMaxScramIterations = 10'000'000;

class ScramClient {
 public:
  const EVP_MD* h = nullptr;
  int keyLen = 0;
  std::string clientNonce;
  std::string clientFirstMessageBare;
  std::string serverFirstMessage;
  std::string clientAndServerNonce;
  std::string salt;  // decoded
  int iterations = 0;
  std::string dsSaltedPassword;
  std::string dsAuthMessage;

  // Takes the nonce and the bare part from "n,,n=<user>,r=<nonce>".
  Status setFirstClientFirstMessage(std::string_view message);
  // "r=<nonce>,s=<base64 salt>,i=<count>"; the nonce must extend the client's.
  Status recvServerFirstMessage(std::string_view message);
  // The client-final-message for MongoDB credentials: the SCRAM-SHA-1 password is
  // MongoDB's digest of user and password, the SCRAM-SHA-256 one the password itself.
  std::string clientFinalMessageDsCreds(std::string_view user, std::string_view password);
  // The client-final-message for a password text as RFC 5802 uses it.
  std::string clientFinalMessage(std::string_view passwordText);
  // Base64 of ClientKey XOR HMAC(H(ClientKey), authMessage).
  std::string computeClientProof(std::string_view saltedPassword, std::string_view authMessage) const;
  std::string computeHMAC(std::string_view key, std::string_view data) const;
  // Whether a server-final-message "v=..." proves the server knew the password; call
  // after clientFinalMessage*.
  bool verifyServerFinalMessage(std::string_view message) const;
};

// "SCRAM-SHA-1" or "SCRAM-SHA-256"; any other name fails with "unsupported mechanism: %q".
Result<ScramClient> newScramClient(std::string_view mechanism);

// A version-4 UUID in its 36-character lowercase form, as MongoDB clients use for nonces.
Result<std::string> newUuidV4();

}  // namespace ombrix::sidecars::mongodb::wire
