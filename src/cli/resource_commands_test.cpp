// connect, disconnect and ls against a scripted agent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/fake_runtime.h"
#include "ipc/technologies.h"

namespace ombrix::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::Harness;
using testing::json;

// Both texts are shared by the connect and disconnect error tests: this one for an agent error
// that contains "secret not found in keyring", the next for one that contains "token expired".
constexpr const char* kNotLoggedIn = "You are not logged in or your token is expired. Please login again.\n";
constexpr const char* kExpired = "Your session has expired. Please login again.\n";

// Each row is refused on its arguments alone. An empty name counts as missing, TLS values are
// case-sensitive ("Disabled" fails), and a port must lie in 1-65535, so 0 and 65536 are the
// nearest refused values, while 99999999999 must be caught although it doesn't fit in 32 bits. The
// message repeats the port as typed.
TEST(Connect, InvalidInputFailsBeforeAnyAgentCall) {
  struct Case {
    std::vector<std::string> words;
    // What the user reads on the error stream; the field below is the shorter text that the
    // returned status carries.
    std::string err;
    std::string error;
  } cases[] = {
      {{"connect"}, "The resource name is required.\n", "missing resource name"},
      {{"connect", ""}, "The resource name is required.\n", "missing resource name"},
      {{"connect", "--tls-config", "verify", "pg1"}, "Invalid TLS config. Allowed values: disabled, insecure-skip-verify\n",
       "invalid TLS config"},
      {{"connect", "--tls-config=Disabled", "pg1"},
       "Invalid TLS config. Allowed values: disabled, insecure-skip-verify\n", "invalid TLS config"},
      {{"connect", "--debug-config", "all", "pg1"},
       "Invalid debug config. Allowed values: wire-interpret-only, tcp-only\n", "invalid debug config"},
      // The TLS check comes first.
      {{"connect", "--debug-config", "all", "--tls-config", "x", "pg1"},
       "Invalid TLS config. Allowed values: disabled, insecure-skip-verify\n", "invalid TLS config"},
      {{"connect", "--port", "99999999999", "pg1"}, "Invalid port 99999999999. Allowed values: 1-65535\n",
       "invalid port"},
      {{"connect", "--port=-5", "pg1"}, "Invalid port -5. Allowed values: 1-65535\n", "invalid port"},
      {{"connect", "pg1", "--port", "65536"}, "Invalid port 65536. Allowed values: 1-65535\n", "invalid port"},
      {{"connect", "pg1", "--port", "0"}, "Invalid port 0. Allowed values: 1-65535\n", "invalid port"},
  };
  for (auto& c : cases) {
    Harness h;
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status) << c.words.size();
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(r.status.error().text(), c.error);
    EXPECT_EQ(h.err.str(), c.err);
    EXPECT_EQ(h.out.str(), "");
    EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
  }
}

// The whole request is compared, so a field added, dropped or renamed fails the test. Flags left
// out are sent as "" or, for the port, as 0, which can't be confused with a typed value since
// --port 0 is refused. --sidecar-name and --connector-name both fill ConnectorName, and the
// display name repeats the given name.
TEST(Connect, SendsTheNameAndFlagsToTheAgent) {
  struct Case {
    std::vector<std::string> words;
    json request;
  } cases[] = {
      {{"connect", "pg1"},
       {{"ResourceName", "pg1"}, {"ResourceDisplayName", "pg1"}, {"ConnectorName", ""}, {"TLSConfig", ""},
        {"DebugConfig", ""}, {"LocalPort", 0}, {"ECSTaskArn", ""}, {"ECSContainerName", ""}, {"ECSRuntimeID", ""}}},
      {{"connect", "--sidecar-name", "c1", "--tls-config", "insecure-skip-verify", "--debug-config", "tcp-only",
        "--port", "7000", "pg1"},
       {{"ResourceName", "pg1"}, {"ResourceDisplayName", "pg1"}, {"ConnectorName", "c1"},
        {"TLSConfig", "insecure-skip-verify"}, {"DebugConfig", "tcp-only"}, {"LocalPort", 7000}, {"ECSTaskArn", ""},
        {"ECSContainerName", ""}, {"ECSRuntimeID", ""}}},
      // Flags after the name count as well.
      {{"connect", "--connector-name=c2", "pg1", "--port", "7777"},
       {{"ResourceName", "pg1"}, {"ResourceDisplayName", "pg1"}, {"ConnectorName", "c2"}, {"TLSConfig", ""},
        {"DebugConfig", ""}, {"LocalPort", 7777}, {"ECSTaskArn", ""}, {"ECSContainerName", ""}, {"ECSRuntimeID", ""}}},
      {{"connect", "pg1", "--port", "1", "--tls-config", "disabled"},
       {{"ResourceName", "pg1"}, {"ResourceDisplayName", "pg1"}, {"ConnectorName", ""}, {"TLSConfig", "disabled"},
        {"DebugConfig", ""}, {"LocalPort", 1}, {"ECSTaskArn", ""}, {"ECSContainerName", ""}, {"ECSRuntimeID", ""}}},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->answer("ConnectResource", {{"Port", 6432}});
    ASSERT_TRUE(h.run(c.words).status) << h.err.str();
    ASSERT_THAT(h.agent->commandCalls(), ElementsAre("ConnectResource"));
    EXPECT_EQ(h.agent->args.back(), c.request);
  }
}

// The reply picks the sentences. Reconnected wins over AlreadyConnected when both are true; Port
// gives the listening address, with Path joined to it by "and"; ConfigPath adds a "Configured in"
// sentence. An empty reply therefore leaves the first sentence alone.
TEST(Connect, ReportsWhereTheResourceIsReachable) {
  struct Case {
    json reply;
    std::string out;
  } cases[] = {
      {{{"Port", 8090}}, "Sucessfully connected to resource web1. Listening on 127.0.0.1:8090.\n"},
      {{{"Port", 5432}, {"AlreadyConnected", true}}, "Already connected to the resource. Listening on 127.0.0.1:5432.\n"},
      {{{"Port", 22}, {"AlreadyConnected", true}, {"Reconnected", true}},
       "Reconnected to resource web1. Listening on 127.0.0.1:22.\n"},
      {{{"Port", 6432}, {"Path", "/run/x.sock"}},
       "Sucessfully connected to resource web1. Listening on 127.0.0.1:6432 and /run/x.sock.\n"},
      {{{"ConfigPath", "~/.kube/config"}, {"IsCurrentContext", true}},
       "Sucessfully connected to resource web1. Configured in ~/.kube/config.\n"},
      {{{"Port", 1}, {"ConfigPath", "~/.ssh/config"}},
       "Sucessfully connected to resource web1. Listening on 127.0.0.1:1. Configured in ~/.ssh/config.\n"},
      {json::object(), "Sucessfully connected to resource web1.\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->answer("ConnectResource", c.reply);
    auto r = h.run({"connect", "web1"});
    EXPECT_TRUE(r.status);
    EXPECT_EQ(h.out.str(), c.out);
    EXPECT_EQ(h.err.str(), "");
  }
}

// "Resource not found" must be the whole text: behind the prefix "not_found: " it is printed
// unchanged, as are errors the command has no wording for. The keyring and expiry texts are also
// recognised behind other text.
TEST(Connect, ExplainsAgentErrors) {
  struct Case {
    std::string error;
    std::string err;
    // Set just for the host that is already in the SSH config: the text is printed, yet the
    // command succeeds.
    bool succeeds = false;
  } cases[] = {
      {"Resource not found", "The resource was not found.\n"},
      {"not_found: Resource not found", "not_found: Resource not found\n"},
      {"get token: secret not found in keyring", kNotLoggedIn},
      // The keyring test comes before the expiry test.
      {"secret not found in keyring; token expired", kNotLoggedIn},
      {"unauthenticated: token expired", kExpired},
      {"host pg1 already exists in SSH config", "host pg1 already exists in SSH config\n", true},
      {"no local proxy for http resources in this build", "no local proxy for http resources in this build\n"},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->failWith("ConnectResource", c.error);
    auto r = h.run({"connect", "pg1"});
    EXPECT_EQ(bool(r.status), c.succeeds) << c.error;
    if (!r.status) {
      // The status keeps the agent's own text even where the user was shown a different one.
      EXPECT_EQ(r.status.error().text(), c.error);
    }
    EXPECT_FALSE(r.exitCode);
    EXPECT_EQ(h.err.str(), c.err);
    EXPECT_EQ(h.out.str(), "");
  }
}

TEST(Connect, WithoutAnAgentPrintsTheClientError) {
  Harness h;
  // Must be set before run, which is where the command meets the missing agent. The warning comes
  // first and the client's own error second, both on the error stream.
  h.agentRunning = false;
  auto r = h.run({"connect", "pg1"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(h.err.str(),
            "WARNING: CLI cannot connect to the Ombrix app. Please make sure the Ombrix app is running.\n"
            "RPC client unavailable\n");
}

// No name and an empty name mean the same: everything is disconnected through DisconnectAll. A
// name leads to DisconnectResource instead.
TEST(Disconnect, OneByNameOrAll) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> calls;
    json arg;
    std::string out;
  } cases[] = {
      {{"disconnect", "pg1"}, {"DisconnectResource"}, "pg1", "Successfully disconnected from the resource pg1\n"},
      {{"disconnect"}, {"DisconnectAll"}, json::object(), "Successfully disconnected from all resources\n"},
      {{"disconnect", ""}, {"DisconnectAll"}, json::object(), "Successfully disconnected from all resources\n"},
  };
  for (auto& c : cases) {
    Harness h;
    // The reply names a new context, but the expected output is the success line alone, so the
    // command must not print it.
    h.agent->answer("DisconnectResource", {{"NewContext", "other"}});
    ASSERT_TRUE(h.run(c.words).status);
    EXPECT_EQ(h.agent->commandCalls(), c.calls);
    // The argument is the bare name as a JSON string, not an object as for connect.
    if (c.calls.front() == "DisconnectResource") {
      EXPECT_EQ(h.agent->args.back(), c.arg);
    }
    EXPECT_EQ(h.out.str(), c.out);
    EXPECT_EQ(h.err.str(), "");
  }
}

// The not-connected text must match as a whole: with " pg1" appended it falls to the general
// message. Connect prints an unknown error as it came, whereas disconnect shows that general
// message and leaves the agent's text to the status.
TEST(Disconnect, ExplainsAgentErrors) {
  struct Case {
    std::string method;
    std::string error;
    std::string err;
  } cases[] = {
      {"DisconnectResource", "Resource not found", "The resource was not found.\n"},
      {"DisconnectResource", "Currently not connected to resource", "The resource is not connected.\n"},
      {"DisconnectResource", "Currently not connected to resource pg1", "Error disconnecting from the resource(s).\n"},
      {"DisconnectResource", "secret not found in keyring", kNotLoggedIn},
      {"DisconnectResource", "token expired", kExpired},
      {"DisconnectAll", "RPC client unavailable", "Error disconnecting from the resource(s).\n"},
      {"DisconnectAll", "token expired", kExpired},
  };
  for (auto& c : cases) {
    Harness h;
    h.agent->failWith(c.method, c.error);
    // The method that is to fail decides the words: without a name the command calls
    // DisconnectAll, with one DisconnectResource.
    auto r = h.run(c.method == "DisconnectAll" ? std::vector<std::string>{"disconnect"}
                                               : std::vector<std::string>{"disconnect", "pg1"});
    ASSERT_FALSE(r.status);
    EXPECT_EQ(r.status.error().text(), c.error);
    EXPECT_EQ(h.err.str(), c.err);
    EXPECT_EQ(h.out.str(), "");
  }
}

// Builds one ListResources reply as JSON. Name and display name are the same and the ID is
// derived, so "pg1" gets "res-pg1". A non-empty next is the cursor that makes ls ask for another
// page; the default ends the listing.
json page(std::vector<std::string> names, std::string next = "") {
  ipc::ListResourcesResponse resp;
  for (auto& n : names) {
    ipc::Resource r;
    r.ID = "res-" + n;
    r.Name = r.DisplayName = n;
    r.Technology = ipc::LookupTechnology("postgres");
    // Each resource gets the same connector. Its last field stays empty, and the expected ls
    // output has no key for it.
    r.LinkedConnectors.push_back({"con-1", "c1", "127.0.0.1", 6432, ""});
    resp.Resources.push_back(r);
  }
  resp.NextCursor = std::move(next);
  return resp;
}

// Letter case doesn't matter ("JSONL", "Yaml"), but the name must be one of the two allowed:
// "json" and "yml" are refused.
TEST(Ls, FormatIsCaseInsensitiveAndChecked) {
  struct Case {
    std::string format;
    bool ok;
    std::string out;
  } cases[] = {
      {"jsonl", true,
       R"({"id":"res-pg1","name":"pg1","display_name":"pg1","technology":"postgres","is_connected":false,)"
       R"("linked_connectors":[{"id":"con-1","name":"c1","hostname":"127.0.0.1","listener_port":6432}]})"
       "\n"},
      {"JSONL", true,
       R"({"id":"res-pg1","name":"pg1","display_name":"pg1","technology":"postgres","is_connected":false,)"
       R"("linked_connectors":[{"id":"con-1","name":"c1","hostname":"127.0.0.1","listener_port":6432}]})"
       "\n"},
      {"Yaml", true,
       "id: res-pg1\nname: pg1\ndisplay_name: pg1\ntechnology: postgres\nis_connected: false\n"
       "linked_connectors:\n  - id: con-1\n    name: c1\n    hostname: \"127.0.0.1\"\n    listener_port: 6432\n"},
      {"json", false, ""},
      {"yml", false, ""},
  };
  for (auto& c : cases) {
    Harness h;
    // Scripted for the refused formats too, so the empty call list below shows that the command
    // stopped by itself, before it asked the agent.
    h.agent->answer("ListResources", page({"pg1"}));
    auto r = h.run({"ls", "-o", c.format});
    EXPECT_EQ(bool(r.status), c.ok) << c.format;
    EXPECT_EQ(h.out.str(), c.out) << c.format;
    if (!c.ok) {
      EXPECT_EQ(h.err.str(), "Invalid output format. Allowed values: jsonl, yaml\n");
      EXPECT_EQ(r.status.error().text(), "invalid output format");
      EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
    }
  }
}

TEST(Ls, AgentErrorPrintsNothingAndFails) {
  Harness h;
  // The cursor "c1" makes ls come back for a second page, which fails. Pages are written as they
  // arrive, so the names of the first are already out; the error goes into the status and nothing
  // to the error stream.
  h.agent->queue("ListResources", {true, page({"a", "b"}, "c1"), ""});
  h.agent->queue("ListResources", {false, nullptr, "unauthenticated: token expired"});
  auto r = h.run({"ls", "--output=jsonl"});
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().text(), "unauthenticated: token expired");
  EXPECT_EQ(h.err.str(), "");
  // The first page stays written.
  EXPECT_THAT(h.out.str(), HasSubstr("\"name\":\"a\""));
  EXPECT_THAT(h.out.str(), HasSubstr("\"name\":\"b\""));
}

// In a script or a pipe there is nothing to draw the browser on: say so and how to list instead.
TEST(Ls, WithoutATerminalPointsToTheOutputFormats) {
  Harness h;
  h.rt.hasTerminal = [] { return false; };
  auto r = h.run({"ls"});
  // Checked before the dereference below. Here the command sets an exit code, which the failed
  // connects above leave unset.
  ASSERT_TRUE(r.exitCode);
  EXPECT_EQ(*r.exitCode, 1);
  EXPECT_EQ(h.err.str(),
            "The resource browser needs a terminal. To list resources without one, use `ombrix ls -o jsonl` or "
            "`ombrix ls -o yaml`.\n");
  EXPECT_EQ(h.out.str(), "");
  EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
}

TEST(ResourceCommands, StandInTheTreeInOrder) {
  std::vector<std::string> names;
  for (auto& c : Commands()) names.push_back(c.name);
  // The index of a name, or names.size() when it is missing, which is why disconnect is checked
  // against the size before neighbours are compared.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  ASSERT_LT(at("disconnect"), static_cast<long>(names.size()));
  EXPECT_EQ(at("connect"), at("ls") + 1);
  EXPECT_EQ(at("disconnect"), at("connect") + 1);
  EXPECT_EQ(at("auth"), at("disconnect") + 1);
}

TEST(ResourceCommands, HelpShowsFlagsAndAliases) {
  Harness h;
  EXPECT_TRUE(h.run({"connect", "--help"}).status);
  for (auto text : {"Connect to a resource", "--connector-name", "--sidecar-name", "--tls-config", "--debug-config",
                    "--port", "Listening port"})
    EXPECT_THAT(h.out.str(), HasSubstr(text));
  // A second harness, so that the help of connect can't satisfy the checks meant for ls.
  Harness l;
  EXPECT_TRUE(l.run({"ls", "--help"}).status);
  EXPECT_THAT(l.out.str(), HasSubstr("Output format. One of: jsonl, yaml"));
  EXPECT_THAT(l.out.str(), HasSubstr("-o"));
}

}  // namespace
}  // namespace ombrix::cli
