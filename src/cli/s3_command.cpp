/*
 * Runs the AWS CLI against a Connector that gives access to S3. handleS3Command looks for a bucket
 * in the arguments, asks through the RPC client for a matching Connector, gathers the credentials
 * and then starts aws with the Connector as its endpoint. If no Connector is found or the signed
 * device info can't be had, the command ends before aws is started.
 */
#include "auth/keys.h"
#include "cli/attached_program.h"
#include "cli/commands.h"
#include "cli/not_authenticated.h"
#include "cli/s3_bucket.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

// The first Connector that can reach the bucket, or any S3 Connector of the account.
Result<ipc::ConnectorS3Access> findConnector(Context& c, const std::string& bucket) {
  // Without a bucket name, as in a plain "s3 ls", the lookup uses the two account flags instead,
  // and both may be empty.
  const bool byBucket = !bucket.empty();
  auto found = byBucket ? c.cli.rpcClient.ListConnectorS3Access({bucket})
                        : c.cli.rpcClient.ListConnectorS3AccessForAccount({c.String("account-id"), c.String("account-name")});
  if (!found) {
    // The error is logged just when explainNotAuthenticated returns false; the caller gets it in
    // both cases.
    if (!explainNotAuthenticated(c, found.error()))
      log::error(byBucket ? "Error listing connector S3 access for bucket" : "Error listing connector S3 access",
                 found.error());
    return fail(found.error());
  }
  if (found->Accesses.empty()) {
    if (byBucket) {
      c.err() << "No connector found with access to bucket: " << bucket << std::endl;
      return fail("no connector with bucket access");
    }
    c.err() << "No S3 connectors found for your account." << std::endl;
    return fail("no S3 connectors available");
  }
  // The list isn't empty here, so front() is valid; the order of the reply decides which Connector
  // is used.
  return found->Accesses.front();
}

// The user's database credentials and signed device facts, as the AWS CLI's credentials.
Result<std::vector<std::string>> awsCredentials(Context& c) {
  auto username = c.cli.rpcClient.GetSecret(std::string(auth::keys::DBUsername));
  if (!username) log::error("Error getting database username", username.error());
  auto device = c.cli.rpcClient.GetSignedDeviceInfo();
  if (!device) {
    log::error("Error getting signed device info", device.error());
    return fail(device.error());
  }
  auto password = c.cli.rpcClient.GetSecret(std::string(auth::keys::DBPassword));
  if (!password) log::error("Error getting database password", password.error());
  // The key ID packs three values: user "u", device info "D" and signature "S" give "u?D:S".
  return std::vector<std::string>{
      "AWS_ACCESS_KEY_ID=" + username.value_or("") + "?" + device->DeviceInfo + ":" + device->Signature,
      "AWS_SECRET_ACCESS_KEY=" + password.value_or(""),
  };
}

CommandStatus handleS3Command(Context& c, bool s3api) {
  std::vector<std::string> args = c.Args();
  auto connector = findConnector(c, parseBucketNameFromArgs(args, s3api));
  if (!connector) return fail(connector.error());
  std::string endpoint =
      "https://" + connector->ConnectorHostname + ":" + std::to_string(connector->ConnectorPort);

  auto credentials = awsCredentials(c);
  if (!credentials) return fail(credentials.error());

  std::vector<std::string> argv{"aws", "--endpoint-url", endpoint, s3api ? "s3api" : "s3"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string shown;
  for (std::size_t i = 1; i < argv.size(); ++i) shown += (i > 1 ? " " : "") + argv[i];
  log::debug("Executing AWS CLI command: " + shown);

  // Buffered text must go out before the child program starts, or it could appear after the
  // child's own output.
  c.out().flush();
  c.err().flush();
  // A session token of the user's own AWS setup would go to the Connector with these keys.
  auto ran = runAttached(argv, {*credentials, {"AWS_SESSION_TOKEN", "AWS_SECURITY_TOKEN"}, false});
  if (!ran)
    log::error("Error running the AWS CLI", ran.error());
  else if (*ran != 0)
    log::error("The AWS CLI failed", {{"exit_code", *ran}});
  return {};
}

// Shared by s3 and s3api; findConnector reads them just when the arguments name no bucket.
std::vector<Flag> accountFlags() {
  return {
      {"account-id", {}, FlagKind::Text, "", "AWS account ID for S3 access (for ListBuckets operations)"},
      {"account-name", {}, FlagKind::Text, "", "AWS account name for S3 access (for ListBuckets operations)"},
  };
}

}  // namespace

Command s3Command() {
  return {"s3", "Streamline connection to S3 resources", accountFlags(),
          [](Context& c) { return handleS3Command(c, false); }, {}, 0, true};
}

Command s3apiCommand() {
  return {"s3api", "Streamline connection to S3 API resources", accountFlags(),
          [](Context& c) { return handleS3Command(c, true); }, {}, 0, true};
}

}  // namespace ombrix::cli
