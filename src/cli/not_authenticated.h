#pragma once
// The agent's "no secret" answer, and what the user is told about it.
#include "cli/command.h"

namespace ombrix::cli {

inline constexpr const char* kSecretNotFound = "secret not found in keyring";
inline constexpr const char* kNotAuthenticated = "You are not authenticated. Please login first.";

// Tells the user to sign in when the agent has no secrets; true when it did.
inline bool explainNotAuthenticated(Context& c, const Error& err) {
  if (!err.contains(kSecretNotFound)) return false;
  c.err() << kNotAuthenticated << std::endl;
  return true;
}

}  // namespace ombrix::cli
