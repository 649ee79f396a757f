/*
 * Builds the auth command tree and holds the handlers behind it, except for login's. A handler
 * asks the agent through the RPC client, prints results to the command's output and explanations
 * to its error stream, and hands an agent error back to its caller. Flag combinations are checked
 * before the agent is asked for credentials. The status command differs: being signed out, or
 * failing to find out, ends in exit code 1 with a message.
 */
#include <nlohmann/json.hpp>

#include "auth/keys.h"
#include "cli/auth_login.h"
#include "cli/commands.h"
#include "core/base64.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

// Same text as auth::kSecretNotFound, and it must stay so: a missing secret is recognised only by
// finding this text inside the agent's error.
constexpr const char* kSecretNotFound = "secret not found in keyring";
constexpr const char* kNotAuthenticated = "You are not authenticated. Please login first.";

// Prints nothing for other errors; the caller returns the error in both cases.
void explainMissingSecret(Context& c, const Error& err) {
  if (err.contains(kSecretNotFound)) c.err() << kNotAuthenticated << std::endl;
}

// Texts from the agent need not be valid UTF-8; the JSON printed must be.
std::string compact(const nlohmann::ordered_json& j) {
  // An indent of -1 keeps the JSON on one line. The replace handler puts U+FFFD in place of
  // invalid bytes, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CommandStatus logout(Context& c) {
  // Not treated as an error: the command succeeds without touching any secret or connection.
  if (c.cli.usingApiKey) {
    c.err() << "You are using an API key and cannot logout." << std::endl;
    return {};
  }
  // Signing out comes first, and if it fails the connections are left as they are. If only the
  // disconnect fails, the command fails although the sign-out is already done.
  if (auto st = c.cli.rpcClient.Logout(); !st) {
    log::error("Error in Logout", st.error());
    return fail(st.error());
  }
  if (auto st = c.cli.rpcClient.DisconnectAll(); !st) {
    log::error("Error in DisconnectAll", st.error());
    return fail(st.error());
  }
  return {};
}

CommandStatus whoami(Context& c) {
  std::vector<std::string> values;
  // The order of the keys fixes the indices used for printing below. Output waits until all three
  // are read, so a missing one leaves no partial answer.
  for (auto key : {auth::keys::UserID, auth::keys::UserName, auth::keys::UserEmail}) {
    auto v = c.cli.rpcClient.GetSecret(std::string(key));
    if (!v) {
      explainMissingSecret(c, v.error());
      return fail(v.error());
    }
    values.push_back(*v);
  }
  c.out() << "ID: " << values[0] << "\nName: " << values[1] << "\nEmail: " << values[2] << std::endl;
  return {};
}

CommandStatus token(Context& c) {
  if (c.cli.usingApiKey) {
    c.err() << "You are using an API key. No token is available." << std::endl;
    return {};
  }
  auto t = c.cli.rpcClient.GetToken();
  if (!t) {
    explainMissingSecret(c, t.error());
    return fail(t.error());
  }
  c.out() << *t << std::endl;
  return {};
}

CommandStatus kubernetesCredentials(Context& c) {
  // Refused before the agent is asked for anything.
  if (c.Bool("hashed")) {
    c.err() << "Hashed tokens are not supported for Kubernetes" << std::endl;
    return fail("invalid flag combination");
  }
  auto db = c.cli.rpcClient.GetDatabaseCredentials();
  if (!db) {
    log::error("Failed to get database credentials", db.error());
    return fail(db.error());
  }
  auto device = c.cli.rpcClient.GetSignedDeviceInfo();
  if (!device) {
    log::error("Failed to get signed device info", device.error());
    return fail(device.error());
  }
  // The ordered type keeps the members as written here; the plain json type would sort them. The
  // token is the Base64 form of four parts joined by colons, such as "alice:pw:ZGV2:c2ln".
  nlohmann::ordered_json cred = {
      {"apiVersion", "client.authentication.k8s.io/v1"},
      {"kind", "ExecCredential"},
      {"spec", nlohmann::ordered_json::object()},
      {"status",
       {{"token",
         base64Encode(db->Username + ":" + db->Password + ":" + device->DeviceInfo + ":" + device->Signature)}}},
  };
  c.out() << compact(cred) << std::endl;
  return {};
}

CommandStatus credentials(Context& c) {
  // An explicitly empty value, as in "--output=", is refused as well and does not fall back to
  // text.
  std::string output = c.String("output");
  if (output != "text" && output != "kubernetes" && output != "json") {
    c.err() << "Invalid output format. Allowed values: text, kubernetes, json" << std::endl;
    return fail("invalid output format");
  }
  if (output == "kubernetes") return kubernetesCredentials(c);
  auto creds = c.cli.rpcClient.GetCredentials();
  if (!creds) {
    // A missing secret gets the login hint instead of a log entry; other errors are logged.
    if (creds.error().contains(kSecretNotFound))
      c.err() << kNotAuthenticated << std::endl;
    else
      log::error("Failed to get credentials", creds.error());
    return fail(creds.error());
  }
  // Chosen once for both formats. The reference points into creds, which outlives the printing.
  const std::string& password = c.Bool("hashed") ? creds->HashedPassword : creds->Password;
  if (output == "json")
    c.out() << compact({{"password", password}, {"username", creds->Username}}) << std::endl;
  else
    c.out() << "Username: " << creds->Username << "\nPassword: " << password << std::endl;
  return {};
}

CommandStatus status(Context& c) {
  auto loggedIn = c.cli.rpcClient.CheckIfUserIsLoggedIn();
  // Returned as an exit code with its text, unlike the other commands, which return the agent's
  // error itself.
  if (!loggedIn) {
    log::error("Error checking if user is logged in", loggedIn.error());
    return exitError("Error checking if user is logged in: " + loggedIn.error().text(), 1);
  }
  if (*loggedIn) {
    std::string message = c.String("success-message");
    // An empty message, whether by default or given as such, selects the built-in text.
    c.out() << (message.empty() ? "You are logged in" : message) << std::endl;
    return {};
  }
  std::string message = c.String("failure-message");
  return exitError(message.empty() ? "You are not logged in" : message, 1);
}

}  // namespace

// The group has no handler of its own (nullptr); its work lies in the subcommands.
Command authCommand() {
  return {"auth",
          "Authenticate the Ombrix app",
          {},
          nullptr,
          {
              {"login",
               "Login to Ombrix",
               {{"yes", {"y"}, FlagKind::Bool, "", "Open the browser to log in without prompting"}},
               authLogin,
               {}},
              {"logout", "Logout from Ombrix", {}, logout, {}},
              {"whoami", "Return info about the user", {}, whoami, {}},
              {"token", "Print the auth token Ombrix CLI is configured to use", {}, token, {}},
              {"credentials",
               "Print the credentials for use with Ombrix Connectors",
               {
                   {"output", {"o"}, FlagKind::Text, "text", "Output format. One of: text, kubernetes, json"},
                   {"hashed", {}, FlagKind::Bool, "false", "Output a hashed token rather than a full token"},
               },
               credentials,
               {}},
              {"status",
               "Check if you are logged in to Ombrix",
               {
                   {"success-message", {}, FlagKind::Text, "", "Message to print if logged in"},
                   {"failure-message", {}, FlagKind::Text, "", "Message to print if not logged in"},
               },
               status,
               {}},
          }};
}

}  // namespace ombrix::cli
