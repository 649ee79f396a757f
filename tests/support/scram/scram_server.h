#pragma once
// The server half of the same SCRAM exchange, for peers that check what a client sends (test
// Connectors): one object per conversation.
#include <string>
#include <string_view>

#include "core/error.h"
#include "sidecars/common/scram_hash.h"

namespace ombrix::sidecars {

class ScramServer {
 public:
  // mechanism as for ScramHash::ForMechanism; passwordText is what the client salts (for
  // MongoDB's SCRAM-SHA-1 its digest of user and password). salt is raw bytes; an empty
  // serverNonce is replaced by a random one.
  static Result<ScramServer> New(std::string_view mechanism, std::string user, std::string_view passwordText,
                                 std::string salt, int iterations, std::string serverNonce = "");

  // client-first-message ("n,,n=<user>,r=<nonce>") to server-first-message. A user other
  // than the configured one fails with "unknown user".
  Result<std::string> ServerFirstMessage(std::string_view clientFirstMessage);
  // client-final-message to server-final-message ("v=..."); a wrong proof fails with
  // "authentication failed".
  Result<std::string> ServerFinalMessage(std::string_view clientFinalMessage);

  const std::string& User() const { return user_; }

 private:
  ScramServer() = default;
  ScramHash hash_;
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

}  // namespace ombrix::sidecars
