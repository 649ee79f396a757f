/*
 * Drives the evaluate sub-command through a Harness with a scripted agent and compares the status,
 * both streams and the recorded calls. One test covers the printed list, one the mapping of rule
 * types and one the failures. Where a failure belongs before the RPC call, the test also requires
 * that the agent was never asked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/fake_runtime.h"

namespace ombrix::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Harness;
using json = nlohmann::json;

TEST(PolicyEvaluate, PrintsTheTriggeredActions) {
  Harness h;
  // The four types cover the prefix removed, a type without it, and the bare prefix, whose line is
  // "- " with nothing after it.
  h.agent->answer("EvaluatePolicy", {"POLICY_TYPE_BLOCK", "POLICY_TYPE_MASK", "Custom_Type", "POLICY_TYPE_"});
  auto r = h.run({"policy", "evaluate", "-i",
                  R"({"PolicyRuleType": "POLICY_RULE_TYPE_POST", "statement_type": "DELETE", "resource": {"name": "pg1"}})",
                  "-r", "pre"});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(h.out.str(), "- block\n- mask\n- custom_type\n- \n");
  EXPECT_EQ(h.err.str(), "The following policy actions will be triggered:\n");
  ASSERT_THAT(h.agent->commandCalls(), ElementsAre("EvaluatePolicy"));
  const json& sent = h.agent->args.back();
  // The flag decides the rule type, whatever the input says.
  EXPECT_EQ(sent["PolicyRuleType"], "POLICY_RULE_TYPE_PRE");
  EXPECT_EQ(sent["statement_type"], "DELETE");
  EXPECT_EQ(sent["resource"]["name"], "pg1");
}

TEST(PolicyEvaluate, MapsEachRuleType) {
  struct Case {
    std::string flag;
    std::string sent;  // "": refused
  } cases[] = {
      {"pre", "POLICY_RULE_TYPE_PRE"}, {"post", "POLICY_RULE_TYPE_POST"}, {"session", "POLICY_RULE_TYPE_SESSION"},
      {"Pre", ""},  {"PRE", ""},  {"", ""},  {"pre ", ""},
  };
  for (auto& c : cases) {
    Harness h;
    // An empty list is a success, so accepted flags end with the no-policy message instead of a
    // list.
    h.agent->answer("EvaluatePolicy", json::array());
    auto r = h.run({"policy", "evaluate", "--inputs", "{}", "--rule-type", c.flag});
    // A refused value shows in the status alone: nothing is printed and the agent isn't called.
    // Case and trailing spaces count, so "PRE" and "pre " are refused.
    if (c.sent.empty()) {
      ASSERT_FALSE(r.status) << c.flag;
      EXPECT_EQ(r.status.error().text(), "invalid policy rule type");
      EXPECT_THAT(h.agent->commandCalls(), IsEmpty());
      EXPECT_EQ(h.out.str() + h.err.str(), "");
    } else {
      ASSERT_TRUE(r.status) << c.flag;
      EXPECT_EQ(h.agent->args.back()["PolicyRuleType"], c.sent);
      EXPECT_EQ(h.err.str(), "No policy will be triggered for the given inputs.\n");
      EXPECT_EQ(h.out.str(), "");
    }
  }
}

TEST(PolicyEvaluate, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string agentError;
    std::string err;
  } cases[] = {
      {"not JSON", {"policy", "evaluate", "-i", "{oops", "-r", "pre"}, "", "Error parsing policy inputs.\n"},
      {"wrong kind", {"policy", "evaluate", "-i", R"({"client_tls": "yes"})", "-r", "pre"}, "",
       "Error parsing policy inputs.\n"},
      {"agent", {"policy", "evaluate", "-i", "{}", "-r", "post"}, "failed to reach the control plane", ""},
      // Refused by the parser, which names the flag.
      {"no rule type", {"policy", "evaluate", "-i", "{}"}, "", "rule-type"},
      {"no inputs", {"policy", "evaluate", "-r", "pre"}, "", "inputs"},
  };
  for (auto& c : cases) {
    Harness h;
    if (!c.agentError.empty()) h.agent->failWith("EvaluatePolicy", c.agentError);
    auto r = h.run(c.words);
    ASSERT_FALSE(r.status) << c.name;
    if (!c.agentError.empty()) {
      EXPECT_EQ(r.status.error().text(), c.agentError);
    }
    // An expected text that is empty or ends in a newline is the whole error stream. Otherwise,
    // like "rule-type", it is just a part that the parser's longer message must contain.
    if (c.err.empty() || c.err.ends_with("\n")) {
      EXPECT_EQ(h.err.str(), c.err) << c.name;
    } else {
      EXPECT_THAT(h.err.str(), ::testing::HasSubstr(c.err)) << c.name;
    }
    EXPECT_EQ(h.out.str(), "") << c.name;
    // Without a scripted agent error, the failure must have come before the command reached the
    // agent.
    if (c.agentError.empty()) {
      EXPECT_THAT(h.agent->commandCalls(), IsEmpty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace ombrix::cli
