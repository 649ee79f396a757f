/*
 * Implements the connect command: it checks the flags, sends one request to the agent and turns
 * the reply or error into a line for the user. Reports go to standard output and refusals to
 * standard error, and a refusal also returns an error. All checks come before the request, so bad
 * input never reaches the agent.
 */
#include <string>

#include "cli/commands.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

// The user's words for an agent error; the SSH conflict is the only one that is not a failure.
struct ConnectFailure {
  std::string text;
  bool failure = true;
};

// Only "Resource not found" must match in full. The other texts are searched for, so a prefix such
// as "get token: " doesn't hide them; an unknown error is shown as it is.
ConnectFailure explainConnectError(const Error& err) {
  if (err.text() == "Resource not found") return {"The resource was not found."};
  if (err.contains("secret not found in keyring"))
    return {"You are not logged in or your token is expired. Please login again."};
  if (err.contains("token expired")) return {"Your session has expired. Please login again."};
  // The host is already set up by hand; the user's own entry wins.
  if (err.contains("already exists in SSH config")) return {err.text(), false};
  return {err.text()};
}

// Reconnected is tested first and wins if the agent sets both flags.
std::string connectReport(const std::string& name, const ipc::ConnectResourceReply& reply) {
  std::string line;
  if (reply.Reconnected)
    line = "Reconnected to resource " + name + ".";
  else if (reply.AlreadyConnected)
    line = "Already connected to the resource.";
  else
    line = "Sucessfully connected to resource " + name + ".";
  if (reply.Port != 0) {
    line += " Listening on 127.0.0.1:" + std::to_string(reply.Port);
    line += reply.Path.empty() ? "." : " and " + reply.Path + ".";
  }
  if (!reply.ConfigPath.empty()) line += " Configured in " + reply.ConfigPath + ".";
  return line;
}

CommandStatus connect(Context& c) {
  std::string name = c.Args().empty() ? "" : c.Args().front();
  // Covers both a missing argument and an empty one.
  if (name.empty()) {
    c.err() << "The resource name is required." << std::endl;
    return fail("missing resource name");
  }
  std::string tls = c.String("tls-config");
  if (!tls.empty() && tls != "disabled" && tls != "insecure-skip-verify") {
    c.err() << "Invalid TLS config. Allowed values: disabled, insecure-skip-verify" << std::endl;
    return fail("invalid TLS config");
  }
  std::string debug = c.String("debug-config");
  if (!debug.empty()) {
    if (debug != "wire-interpret-only" && debug != "tcp-only") {
      c.err() << "Invalid debug config. Allowed values: wire-interpret-only, tcp-only" << std::endl;
      return fail("invalid debug config");
    }
    log::info("Debug config: " + debug);
  }
  // Not given: the agent chooses. A number the agent could never listen on is no "port in use".
  std::int64_t port = c.Int64("port");
  // An omitted port reads as 0 and passes, while a typed 0 is refused; IsSet is what separates the
  // two.
  if (c.IsSet("port") && (port < 1 || port > 65535)) {
    c.err() << "Invalid port " << port << ". Allowed values: 1-65535" << std::endl;
    return fail("invalid port");
  }

  ipc::ConnectResourceRequest req;
  req.ResourceName = name;
  req.ResourceDisplayName = name;
  req.ConnectorName = c.String("connector-name");
  req.TLSConfig = tls;
  req.DebugConfig = debug;
  req.LocalPort = port;
  auto reply = c.cli.rpcClient.ConnectResource(req);
  if (!reply) {
    auto explained = explainConnectError(reply.error());
    c.err() << explained.text << std::endl;
    // The SSH conflict is still printed, but the command ends successfully.
    if (!explained.failure) return {};
    // Returns the agent's own error, not the friendlier text shown above.
    return fail(reply.error());
  }
  c.out() << connectReport(name, *reply) << std::endl;
  return {};
}

}  // namespace

Flag connectorNameFlag() {
  return {"connector-name",
          {"sidecar-name"},
          FlagKind::Text,
          "",
          "Define the Connector's name. This is used to fetch the appropriate resource and determine the default "
          "hostname if one is not provided."};
}

// The values fill Command by position, so the empty braces are the subcommands and the final 1 is
// maxArgs, the resource name.
Command connectCommand() {
  return {"connect",
          "Connect to a resource",
          {
              connectorNameFlag(),
              {"tls-config", {}, FlagKind::Text, "",
               "TLS config. It can have one of the following values: disabled, insecure-skip-verify."},
              {"debug-config", {}, FlagKind::Text, "",
               "Debug config. It can have one of the following values: wire-interpret-only, tcp-only."},
              {"port", {}, FlagKind::Int64, "0", "Listening port"},
          },
          connect,
          {},
          1};
}

}  // namespace ombrix::cli
