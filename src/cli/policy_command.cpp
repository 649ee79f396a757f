/*
 * Defines the policy command, whose evaluate sub-command asks through the RPC client which policy
 * actions a set of inputs would trigger. The inputs are parsed first, then the rule type is mapped
 * and written over the parsed one, and the result goes out in a single call. Action lines go to
 * the output stream and messages to the error stream, so a script can read the list alone.
 */
#include <algorithm>
#include <cctype>

#include "api/policyengine/input.h"
#include "cli/commands.h"
#include "core/log.h"

namespace ombrix::cli {
namespace {

constexpr std::string_view kPolicyTypePrefix = "POLICY_TYPE_";

// The command's rule types and the control plane's names for them.
std::optional<std::string> ruleTypeName(const std::string& ruleType) {
  // The match is exact, so "Pre" or "pre " gives nullopt and evaluate refuses it before the RPC
  // call.
  if (ruleType == "pre") return "POLICY_RULE_TYPE_PRE";
  if (ruleType == "post") return "POLICY_RULE_TYPE_POST";
  if (ruleType == "session") return "POLICY_RULE_TYPE_SESSION";
  return std::nullopt;
}

// "POLICY_TYPE_BLOCK" reads "block".
std::string shownPolicyType(std::string type) {
  // The bare prefix becomes an empty string; a type without it, such as "Custom_Type", is just
  // lowered to "custom_type".
  if (type.starts_with(kPolicyTypePrefix)) type.erase(0, kPolicyTypePrefix.size());
  // std::tolower is undefined for negative values, so each character is taken as unsigned char.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type;
}

CommandStatus evaluate(Context& c) {
  auto input = policyengine::parseInput(c.String("inputs"));
  if (!input) {
    log::error("Error parsing policy inputs", input.error());
    c.err() << "Error parsing policy inputs." << std::endl;
    return fail(input.error());
  }
  auto ruleType = ruleTypeName(c.String("rule-type"));
  if (!ruleType) return fail("invalid policy rule type");
  // The flag decides, whatever the input says.
  input->PolicyRuleType = *ruleType;

  auto triggered = c.cli.rpcClient.EvaluatePolicy(nlohmann::json(*input));
  if (!triggered) {
    log::error("Error evaluating policy", triggered.error());
    return fail(triggered.error());
  }
  if (triggered->empty()) {
    c.err() << "No policy will be triggered for the given inputs." << std::endl;
    return {};
  }
  c.err() << "The following policy actions will be triggered:" << std::endl;
  for (const auto& type : *triggered) c.out() << "- " << shownPolicyType(type) << std::endl;
  return {};
}

}  // namespace

Command policyCommand() {
  // policy has no handler of its own; the work hangs on evaluate, whose two flags are both
  // required.
  return {"policy",
          "Interact with the Ombrix policy engine",
          {},
          nullptr,
          {{"evaluate",
            "",
            {
                {"inputs", {"i"}, FlagKind::Text, "", "The policy inputs", true},
                {"rule-type",
                 {"r"},
                 FlagKind::Text,
                 "",
                 "The policy rule type. It can have one of the following values: pre, post, session",
                 true},
            },
            evaluate,
            {}}}};
}

}  // namespace ombrix::cli
