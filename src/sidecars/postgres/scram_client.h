#pragma once
// The client half of SCRAM-SHA-256 without channel binding, answering with the data-store password.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombrix::sidecars::postgres {

class ScramClient {
 public:
  ScramClient() = default;
  ~ScramClient();
  ScramClient(const ScramClient&) = delete;
  ScramClient& operator=(const ScramClient&) = delete;

  // Keeps the nonce and the bare message ("n=,r=<nonce>"); "invalid nonce" unless the
  // message splits at "r=" into exactly two parts.
  Status setFirstClientFirstMessage(std::string_view clientFirstMessage);
  // Parses "r=<nonce>,s=<salt>,i=<iterations>" and checks the nonce extends ours.
  Status recvServerFirstMessage(std::string_view serverFirstMessage);
  // "c=biws,r=<nonce>,p=<proof>".
  Result<std::string> clientFinalMessageDsCreds(std::string_view password);
  // Checks the server's "v=" signature: only a server that knows the password can make it.
  Status verifyServerFinalMessage(std::string_view serverFinalMessage) const;

  std::vector<std::string> serverAuthMechanisms{"SCRAM-SHA-256"};
  std::string clientNonce;
  std::string clientFirstMessageBare;
  std::string serverFirstMessage;
  std::string clientAndServerNonce;
  std::string salt;
  int iterations = 0;
  std::string dsSaltedPassword;
  std::string dsAuthMessage;
};

// A fresh random UUID (version 4), lower case with hyphens.
std::string newClientNonce();
// "n,,n=,r=<nonce>": no channel binding, the user name left to the startup message.
std::string clientFirstMessage(std::string_view nonce);

// HMAC-SHA-256 of msg under key.
std::string computeHMAC(std::string_view key, std::string_view msg);
// Base64 of ClientKey XOR HMAC(SHA-256(ClientKey), authMessage), ClientKey = HMAC(saltedPassword, "Client Key").
std::string computeClientProof(std::string_view saltedPassword, std::string_view authMessage);
// Base64 of HMAC(HMAC(saltedPassword, "Server Key"), authMessage).
std::string computeServerSignature(std::string_view saltedPassword, std::string_view authMessage);

// Standard Base64 with padding; errors name the first bad byte.
std::string base64Encode(std::string_view bytes);
Result<std::string> base64Decode(std::string_view text);

}  // namespace ombrix::sidecars::postgres
