/*
 * Runs the ssh program against a Connector, using credentials fetched from the agent. The ssh
 * handler checks the hostname first, then asks for the credentials that supply the user name, then
 * for the private key path, and only with all three builds the argument list. sshCommand at the
 * end ties the handler to its flags.
 */
#include "cli/attached_program.h"
#include "cli/commands.h"
#include "cli/not_authenticated.h"
#include "core/log.h"
#include "core/split.h"
#include "credentials/ssh_key_file.h"

namespace ombrix::cli {
namespace {

// The Connectors' SSH listener.
constexpr const char* kConnectorSshPort = "2022";

CommandStatus ssh(Context& c) {
  if (!c.String("connector-name").empty())
    return fail("the GetConnectorHostnameByName method is not implemented in the IPC server");
  std::string host = c.String("connector-hostname");
  if (host.empty()) {
    c.err() << "The hostname is required." << std::endl;
    return fail("missing hostname");
  }
  auto creds = c.cli.rpcClient.GetCredentials();
  if (!creds) {
    explainNotAuthenticated(c, creds.error());
    return fail(creds.error());
  }
  auto key = credentials::GetSshPrivateKeyFilePath(c.rt.isSandboxed);
  if (!key) {
    log::error("Error getting SSH private key file path", key.error());
    return fail(key.error());
  }
  std::vector<std::string> argv{"ssh", "-p", kConnectorSshPort, creds->Username + "@" + host, "-i", *key};
  // Splitting at spaces turns `ls -l /tmp` into three words after the key path; ssh joins them
  // with spaces again for the remote shell.
  for (auto& word : splitAt(c.String("command"), ' ')) argv.push_back(word);

  // Text still in the buffers would otherwise show up after the output of ssh, which writes on its
  // own.
  c.out().flush();
  c.err().flush();
  auto ran = runAttached(argv, {{}, {}, true});
  if (!ran)
    log::error("Error running ssh", ran.error());
  else if (*ran != 0)
    log::error("ssh failed", {{"exit_code", *ran}});
  return {};
}

}  // namespace

Command sshCommand() {
  return {"ssh",
          "Interact with Ombrix ssh",
          {
              {"connector-hostname",
               {"sidecar-hostname"},
               FlagKind::Text,
               "",
               "Specify a custom hostname for the Connector. If not provided, the hostname will be determined from the "
               "Connector name."},
              connectorNameFlag(),
              {"command", {}, FlagKind::Text, "", "Specify the command to execute during the SSH session."},
          },
          ssh,
          {},
          0,
          true};
}

}  // namespace ombrix::cli
