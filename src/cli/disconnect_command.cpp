/*
 * Disconnects one named resource, or all of them when no name is given, through the agent's RPC
 * client. Failures are printed as a sentence for the user, while the caller gets the original
 * error.
 */
#include <string>

#include "cli/commands.h"

namespace ombrix::cli {
namespace {

// The token tests come first here, unlike connect's.
std::string explainDisconnectError(const Error& err) {
  if (err.contains("secret not found in keyring"))
    return "You are not logged in or your token is expired. Please login again.";
  if (err.contains("token expired")) return "Your session has expired. Please login again.";
  // Compared as a whole, unlike the token tests: the same words inside a longer error fall through
  // to the general message.
  if (err.text() == "Resource not found") return "The resource was not found.";
  if (err.text() == "Currently not connected to resource") return "The resource is not connected.";
  return "Error disconnecting from the resource(s).";
}

CommandStatus disconnect(Context& c) {
  // An empty argument counts as no name, so it disconnects everything.
  std::string name = c.Args().empty() ? "" : c.Args().front();
  Status st;
  if (!name.empty()) {
    // The kubeconfig's new current context is the agent's business, not the user's.
    auto reply = c.cli.rpcClient.DisconnectResource(name);
    // The two calls return different types; this keeps only the error, so one path below handles
    // both.
    if (!reply) st = fail(reply.error());
  } else {
    st = c.cli.rpcClient.DisconnectAll();
  }
  if (!st) {
    c.err() << explainDisconnectError(st.error()) << std::endl;
    return fail(st.error());
  }
  if (name.empty())
    c.out() << "Successfully disconnected from all resources" << std::endl;
  else
    c.out() << "Successfully disconnected from the resource " << name << std::endl;
  return {};
}

}  // namespace

Command disconnectCommand() {
  return {"disconnect", "Disconnect from a resource (or all resources if no name is provided)", {}, disconnect, {}, 1};
}

}  // namespace ombrix::cli
