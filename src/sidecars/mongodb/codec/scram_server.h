#pragma once
// Server side of the same SCRAM exchange, for peers that check what the client sends
// (test Connectors): one object per conversation.
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "core/error.h"

namespace ombrix::sidecars::mongodb::wire {

class ScramServer {
 public:
  // mechanism "SCRAM-SHA-1" (MongoDB's digest of user and password is what gets
  // salted) or "SCRAM-SHA-256" (the password itself). salt is raw bytes; an empty
  // serverNonce is replaced by a random one.
  static Result<ScramServer> New(std::string_view mechanism, std::string user, std::string_view password,
                                 std::string salt, int iterations, std::string serverNonce = "");

  // client-first-message ("n,,n=<user>,r=<nonce>") to server-first-message. A user
  // other than the configured one fails with "unknown user".
  Result<std::string> ServerFirstMessage(std::string_view clientFirstMessage);
  // client-final-message to server-final-message ("v=..."); a wrong proof fails with
  // "authentication failed".
  Result<std::string> ServerFinalMessage(std::string_view clientFinalMessage);

  const std::string& User() const { return user_; }

 private:
  ScramServer() = default;
  const EVP_MD* h_ = nullptr;
  std::string user_;
  std::string salt_;
  int iterations_ = 0;
  std::string serverNonce_;
  std::string storedKey_;
  std::string serverKey_;
  std::string gs2Header_;
  std::string clientFirstBare_;
  std::string serverFirst_;
  std::string combinedNonce_;
};

}  // namespace ombrix::sidecars::mongodb::wire
