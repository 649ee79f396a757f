/*
 * Looks up a resource, its first linked connector and the database credentials through the agent,
 * then stops with the error that the platform is not supported. Every path through the command
 * returns an error. The order of the checks means that a missing name, connector or login is
 * reported ahead of the platform limit.
 */
#include "auth/keys.h"
#include "cli/commands.h"
#include "cli/not_authenticated.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

// The AWS CLI would need the organisation's CA bundle to trust the Connector; this platform
// has no source for it.
constexpr const char* kNoCaBundle =
    "dynamodb is not supported on Linux. Please reach out to the Ombrix team if you would like to request support";

CommandStatus dynamodb(Context& c) {
  if (c.Args().empty() || c.Args().front().empty()) {
    c.err() << "The resource name is required." << std::endl;
    return fail("missing DynamoDB resource name");
  }
  auto resource = c.cli.rpcClient.GetResource(c.Args().front());
  if (!resource) {
    // Logs the error only when explainNotAuthenticated returns false.
    if (!explainNotAuthenticated(c, resource.error())) log::error("Error getting resource", resource.error());
    return fail(resource.error());
  }
  if (resource->LinkedConnectors.empty()) {
    c.err() << "The resource does not have any linked connectors." << std::endl;
    return fail("missing linked connector");
  }
  // Needs the emptiness check above, as front() on an empty list is undefined. Further connectors
  // are ignored.
  const auto& connector = resource->LinkedConnectors.front();
  std::string endpoint = "http://" + connector.Hostname + ":" + std::to_string(connector.ListenerPort);
  log::debug("Connector Hostname for DynamoDB: " + endpoint);

  auto username = c.cli.rpcClient.GetSecret(std::string(auth::keys::DBUsername));
  // A failure here is shown to the user as not being logged in, whatever the error was; the error
  // itself goes to the log.
  if (!username) {
    log::error("Error getting database username", username.error());
    c.err() << kNotAuthenticated << std::endl;
    return fail(username.error());
  }
  auto password = c.cli.rpcClient.GetSecret(std::string(auth::keys::DBPassword));
  if (!password) {
    c.err() << "Error setting the AWS_SECRET_ACCESS_KEY environment variable in your shell. Please contact your admin."
            << std::endl;
    return fail(password.error());
  }

  // The log and the caller get this precise reason, the user a general sentence.
  Error noBundle(kNoCaBundle);
  log::error("Error getting CA bundle path", noBundle);
  c.err() << "An error occurred while loading your organization's CA bundle. Please contact your admin." << std::endl;
  return fail(noBundle);
}

}  // namespace

Command dynamodbCommand() {
  return {"dynamodb", "Streamline connection to DynamoDB resources", {}, dynamodb, {}, 0, true};
}

}  // namespace ombrix::cli
