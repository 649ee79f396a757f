/*
 * Builds a CLI11 parser from the command table for one invocation, parses the words and runs the
 * chosen action. Each command gets a Bound whose variables its flags write to; after the parse
 * they become the text values of a Context. Order keeps help requests and bad command lines away
 * from the agent: parsing, the surplus check and the help branches return before rt.openCli is
 * called. Failures leave as an Outcome, with an exit code when the action asked for one.
 */
#include "cli/parser.h"

#include <algorithm>
#include <deque>
#include <map>

#include <CLI/CLI.hpp>

#include "cli/arguments.h"
#include "cli/duration.h"

namespace ombrix::cli {
namespace {

constexpr const char* kHelpCommand = "help";

// A command of the table as registered with the parser, with the storage its flags fill.
struct Bound {
  const Command* command = nullptr;
  CLI::App* app = nullptr;
  // The parser keeps references to the values in these maps; std::map nodes do not move when more
  // flags are added.
  std::map<std::string, std::string> text;
  std::map<std::string, bool> bools;
  std::map<std::string, std::int64_t> ints;
  // Points into the command table, which must therefore outlive the parse.
  std::vector<std::pair<const Flag*, CLI::Option*>> options;
  std::vector<std::string> args;
};

// A flag `output` with the alias `o` gives `-o,--output`.
std::string optionNames(const Flag& f) {
  std::string names;
  auto add = [&](const std::string& n) {
    if (!names.empty()) names += ",";
    names += (n.size() == 1 ? "-" : "--") + n;
  };
  // Single-letter aliases first, as they are usually shown.
  for (auto& a : f.aliases)
    if (a.size() == 1) add(a);
  add(f.name);
  for (auto& a : f.aliases)
    if (a.size() != 1) add(a);
  return names;
}

// CLI11 takes an empty string as success and other text as the error to show. The parsed duration
// is dropped; the flag stays text.
CLI::Validator durationValidator() {
  return CLI::Validator(
      [](std::string& value) -> std::string {
        auto d = parseDuration(value);
        return d ? std::string() : d.error().text();
      },
      "");
}

void addFlag(Bound& b, const Flag& f) {
  CLI::Option* opt = nullptr;
  auto names = optionNames(f);
  switch (f.kind) {
    case FlagKind::Bool:
      b.bools[f.name] = f.defaultValue == "true";
      opt = b.app->add_flag(names, b.bools[f.name], f.usage);
      break;
    case FlagKind::Int64:
      // A default that is not a number makes std::stoll throw, which Run turns into a failure.
      b.ints[f.name] = f.defaultValue.empty() ? 0 : std::stoll(f.defaultValue);
      opt = b.app->add_option(names, b.ints[f.name], f.usage);
      break;
    case FlagKind::Text:
    case FlagKind::Duration:
      b.text[f.name] = f.defaultValue;
      opt = b.app->add_option(names, b.text[f.name], f.usage);
      if (f.kind == FlagKind::Duration) opt->type_name("DURATION")->check(durationValidator());
      break;
  }
  // capture_default_str reads the bound variable, so the default must already be stored there.
  if (!f.defaultValue.empty() && f.kind != FlagKind::Bool) opt->capture_default_str();
  if (f.required) opt->required();
  // A repeated flag keeps its last value.
  opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  b.options.emplace_back(&f, opt);
}

// `bound` is a deque because the recursion appends entries while `b` and the parser's references
// are in use; emplace_back on a deque leaves existing elements in place.
void addCommand(CLI::App& parent, const Command& c, std::deque<Bound>& bound) {
  Bound& b = bound.emplace_back();
  b.command = &c;
  b.app = parent.add_subcommand(c.name, c.usage);
  for (auto& f : c.flags) addFlag(b, f);
  if (c.subcommands.empty()) {
    // The empty group name hides this catch-all positional from the help text.
    b.app->add_option("args", b.args)->group("");
  } else {
    // Zero is allowed so that a bare group name gets as far as runOnce, which prints the group's
    // help.
    b.app->require_subcommand(0, 1);
    for (auto& sub : c.subcommands) addCommand(*b.app, sub, bound);
  }
}

// The help text of a command, with its full path in the usage line.
std::string helpOf(const CLI::App& app) {
  std::vector<std::string> path;
  for (const CLI::App* p = app.get_parent(); p; p = p->get_parent()) path.insert(path.begin(), p->get_name());
  path.push_back(app.get_name());
  std::string name;
  for (auto& p : path) name += (name.empty() ? "" : " ") + p;
  // Straight to the formatter: App::help would show a chosen sub-command instead.
  return app.get_formatter()->make_help(&app, name, CLI::AppFormatMode::Normal);
}

Status showHelpTopic(const CLI::App& root, const std::vector<std::string>& topics, Runtime& rt) {
  const CLI::App* cur = &root;
  for (auto& topic : topics) {
    // With a filter, the search covers the registered subcommands, not just the parsed ones. Each
    // topic goes one level down; with no topics the root's help is shown.
    auto found = cur->get_subcommands([&](const CLI::App* sub) { return sub->check_name(topic); });
    if (found.empty()) {
      *rt.err << "No help topic for '" << topic << "'" << std::endl;
      return fail("no help topic for '" + topic + "'");
    }
    cur = found.front();
  }
  *rt.out << helpOf(*cur);
  return {};
}

// The before-hook: an unreachable agent is worth a warning for every command but the agent itself.
void warnWithoutAgent(const Cli& cli, const std::vector<std::string>& argv, Runtime& rt) {
  auto first = std::find_if(argv.begin() + (argv.empty() ? 0 : 1), argv.end(),
                            [](const std::string& w) { return !w.starts_with("-"); });
  if (first != argv.end() && *first == "agent") return;
  if (!cli.rpcClient.IsAvailable()) *rt.err << kAgentUnreachable << std::endl;
}

Context contextOf(const Bound& b, Cli& cli, Runtime& rt) {
  std::map<std::string, std::string> values;
  std::vector<std::string> given;
  for (auto& [flag, opt] : b.options) {
    switch (flag->kind) {
      case FlagKind::Bool: values[flag->name] = b.bools.at(flag->name) ? "true" : "false"; break;
      case FlagKind::Int64: values[flag->name] = std::to_string(b.ints.at(flag->name)); break;
      default: values[flag->name] = b.text.at(flag->name); break;
    }
    // Defaults do not count: `--dry=false` is listed as given, while an omitted `dry` has the same
    // value but is not.
    if (opt->count() > 0) given.push_back(flag->name);
  }
  return Context(cli, rt, std::move(values), std::move(given), b.args);
}

Outcome runOnce(const std::vector<Command>& commands, const std::vector<std::string>& argv, Runtime& rt) {
  CLI::App app(kAppUsage, rt.service);
  app.set_version_flag("-v,--version", rt.service + " version " + rt.version);
  app.require_subcommand(0, 1);
  std::deque<Bound> bound;
  for (auto& c : commands) addCommand(app, c, bound);
  std::vector<std::string> topics;
  CLI::App* help = app.add_subcommand(kHelpCommand, "Shows a list of commands or help for one command");
  help->add_option("command", topics, "The command to show help for");

  std::vector<std::string> words(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  auto parsed = normalizeArguments(app, words, [&](const CLI::App& leaf) {
    auto b = std::find_if(bound.begin(), bound.end(), [&](const Bound& x) { return x.app == &leaf; });
    // Only the help command is not in the table; its words are all topics.
    return b == bound.end() || b->command->passThrough;
  });
  // CLI11 expects a vector of words in reverse order.
  std::reverse(parsed.begin(), parsed.end());
  try {
    app.parse(parsed);
    for (auto& b : bound) {
      // Surplus arguments are refused like unknown flags; only words for another program are not counted.
      if (b.command->passThrough || b.args.size() <= b.command->maxArgs) continue;
      // The parser keeps words last to first, and so lists them.
      auto surplus = static_cast<long>(b.args.size() - b.command->maxArgs);
      throw CLI::ExtrasError(std::vector<std::string>(b.args.rbegin(), b.args.rbegin() + surplus));
    }
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as exceptions too; app.exit prints them to rt.out and
    // returns 0, which becomes a plain success.
    int code = app.exit(e, *rt.out, *rt.err);
    if (code == static_cast<int>(CLI::ExitCodes::Success)) return {};
    return {fail(e.what()), std::nullopt};
  }

  // Follows the parsed subcommands down to the deepest one, so `auth login` ends at `login`.
  CLI::App* chosen = &app;
  while (!chosen->get_subcommands().empty()) chosen = chosen->get_subcommands().front();
  if (chosen == &app) {
    *rt.out << helpOf(app);
    return {};
  }
  if (chosen == help) return {showHelpTopic(app, topics, rt), std::nullopt};
  // The root and `help` are dealt with above, so `chosen` comes from the table and has an entry
  // here.
  auto b = std::find_if(bound.begin(), bound.end(), [&](const Bound& x) { return x.app == chosen; });
  if (!b->command->action) {
    *rt.out << helpOf(*chosen);
    return {};
  }

  Cli cli = rt.openCli();
  warnWithoutAgent(cli, argv, rt);
  Context ctx = contextOf(*b, cli, rt);
  auto st = b->command->action(ctx);
  if (st) return {};
  if (st.error().exitCode) {
    *rt.err << st.error().error.text() << std::endl;
    return {{}, st.error().exitCode};
  }
  return {fail(st.error().error), std::nullopt};
}

}  // namespace

// Also catches exceptions thrown by openCli or by the action, and returns them as a plain failure.
Outcome Run(const std::vector<Command>& commands, const std::vector<std::string>& argv, Runtime& rt) {
  try {
    return runOnce(commands, argv, rt);
  } catch (const std::exception& e) {
    return {fail(std::string("command line: ") + e.what()), std::nullopt};
  }
}

}  // namespace ombrix::cli
