#include "cli/attached_program.h"
#include "cli/commands.h"
#include "cli/not_authenticated.h"
#include "core/log.h"
#include "credentials/ssh_key_file.h"

namespace ombrix::cli {
namespace {

// The Connectors' SSH listener.
constexpr const char* kConnectorSshPort = "2022";

// Split at every single space, as typed: "" gives one empty word, two spaces an empty word between.
std::vector<std::string> splitAtSpaces(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (true) {
    auto space = text.find(' ', start);
    words.push_back(text.substr(start, space - start));
    if (space == std::string::npos) return words;
    start = space + 1;
  }
}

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
  for (auto& word : splitAtSpaces(c.String("command"))) argv.push_back(word);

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
              {"connector-name",
               {"sidecar-name"},
               FlagKind::Text,
               "",
               "Define the Connector's name. This is used to fetch the appropriate resource and determine the default "
               "hostname if one is not provided."},
              {"command", {}, FlagKind::Text, "", "Specify the command to execute during the SSH session."},
          },
          ssh,
          {},
          0,
          true};
}

}  // namespace ombrix::cli
