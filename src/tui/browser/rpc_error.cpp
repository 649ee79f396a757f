/*
 * Turns an agent error into a sentence for the user by looking for known phrases in it; the first
 * phrase that matches decides the text.
 */
#include "tui/browser/rpc_error.h"

namespace ombrix::tui::browser {

std::optional<std::string> RpcErrorText(const Error& err) {
  if (err.contains("secret not found in keyring")) return "You are not logged in or your token is expired. Please login again.";
  if (err.contains("token expired")) return "Your session has expired. Please login again.";
  if (err.contains("RPC client unavailable")) return "Could not connect to the Ombrix agent. Please make sure it is running.";
  return std::nullopt;
}

}  // namespace ombrix::tui::browser
