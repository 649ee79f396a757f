#pragma once
// The client half of SCRAM (RFC 5802) over SHA-1 or SHA-256, without channel binding. The
// password text is used as it is (no SASLprep, which changes nothing in printable ASCII); a
// data store that salts a digest of the password (MongoDB's SCRAM-SHA-1) is handed that digest.
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/scram_hash.h"

namespace ombrix::sidecars {

// Counts above this are refused under the MongoDB rules: a hostile server could otherwise
// keep a session busy in PBKDF2 for hours.
inline constexpr long kMaxScramIterations = 10'000'000;

// How the iteration count of a server-first-message is read, with the texts of each data
// store's own client. PostgreSQL: a decimal int above 0. MongoDB: also a leading "+", and at
// most kMaxScramIterations.
enum class ScramCountRules { PostgreSQL, MongoDB };

class ScramClient {
 public:
  // mechanism as for ScramHash::ForMechanism.
  static Result<ScramClient> New(std::string_view mechanism, ScramCountRules rules);
  ~ScramClient();
  ScramClient(ScramClient&&) = default;
  ScramClient& operator=(ScramClient&&) = default;

  // Takes the nonce and the bare part of "n,,n=<user>,r=<nonce>"; "invalid nonce" unless the
  // message splits at "r=" into exactly two parts and its head at ",," likewise.
  Status setFirstClientFirstMessage(std::string_view message);
  // Parses "r=<nonce>,s=<base64 salt>,i=<count>" and checks the nonce extends ours.
  Status recvServerFirstMessage(std::string_view message);
  // "c=biws,r=<nonce>,p=<proof>" for the password text.
  Result<std::string> clientFinalMessageDsCreds(std::string_view passwordText);
  // Checks the server's "v=" signature (call after clientFinalMessageDsCreds): only a server
  // that knows the password can make it.
  Status verifyServerFinalMessage(std::string_view message) const;
  // Base64 of ClientKey XOR HMAC(H(ClientKey), authMessage), ClientKey = HMAC(saltedPassword, "Client Key").
  std::string computeClientProof(std::string_view saltedPassword, std::string_view authMessage) const;
  // Base64 of HMAC(HMAC(saltedPassword, "Server Key"), authMessage).
  std::string computeServerSignature(std::string_view saltedPassword, std::string_view authMessage) const;

  std::string mechanism;
  ScramHash hash;
  std::string clientNonce;
  std::string clientFirstMessageBare;
  std::string serverFirstMessage;
  std::string clientAndServerNonce;
  std::string salt;  // decoded
  int iterations = 0;
  std::string dsSaltedPassword;
  std::string dsAuthMessage;

 private:
  ScramClient() = default;
  Status readIterations(std::string_view count);
  ScramCountRules rules_ = ScramCountRules::PostgreSQL;
};

// A fresh random UUID (version 4), lower case with hyphens: the client nonce.
Result<std::string> newClientNonce();
// "n,,n=<user>,r=<nonce>": no channel binding; PostgreSQL leaves the user empty (the server
// takes it from the startup message).
std::string clientFirstMessage(std::string_view user, std::string_view nonce);

}  // namespace ombrix::sidecars
