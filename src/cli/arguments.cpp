/*
 * Rewrites the command line in one pass from left to right, walking down the command tree so that
 * each flag is looked up in the command reached so far. Flags are written out at once, while a
 * leaf's positional words are held back and placed after a single "--" at the end. On a word it
 * cannot place, the pass stops and leaves the error to the parser.
 */
#include "cli/arguments.h"

namespace ombrix::cli {
namespace {

// Options with no name are positionals and are skipped. Dashes are already gone, so "-output" and
// "--output" find the same option; short names are tried for one-letter names only.
const CLI::Option* findFlag(const CLI::App& app, const std::string& name) {
  for (const CLI::Option* opt : app.get_options()) {
    if (opt->get_positional() && opt->get_lnames().empty() && opt->get_snames().empty()) continue;
    if (opt->check_lname(name) || (name.size() == 1 && opt->check_sname(name))) return opt;
  }
  return nullptr;
}

const CLI::App* findSubcommand(const CLI::App& app, const std::string& name) {
  auto found = app.get_subcommands([&](const CLI::App* sub) { return sub->check_name(name); });
  return found.empty() ? nullptr : found.front();
}

// Prefers the first long name, so "-y" comes out as "--yes".
std::string spelled(const CLI::Option& opt) {
  if (!opt.get_lnames().empty()) return "--" + opt.get_lnames().front();
  return "-" + opt.get_snames().front();
}

}  // namespace

std::vector<std::string> normalizeArguments(const CLI::App& root, const std::vector<std::string>& words,
                                            const std::function<bool(const CLI::App&)>& passesThrough) {
  std::vector<std::string> out;
  std::vector<std::string> positional;  // of a command whose flags may follow them
  const CLI::App* cur = &root;
  // Ends the rewriting: the held words go first, to keep their order, then the words from the
  // given index on, unchanged. With from equal to words.size() only the held words follow "--".
  auto restArePositional = [&](std::size_t from) {
    out.emplace_back("--");
    out.insert(out.end(), positional.begin(), positional.end());
    out.insert(out.end(), words.begin() + static_cast<long>(from), words.end());
    return out;
  };
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    bool leaf = cur->get_subcommands([](const CLI::App*) { return true; }).empty();
    if (w == "--") {
      if (leaf) return restArePositional(i + 1);
      out.insert(out.end(), words.begin() + static_cast<long>(i), words.end());
      return out;
    }
    // An empty word and a lone "-" count as positional, not as flags.
    if (w.size() < 2 || w[0] != '-') {
      if (leaf && passesThrough(*cur)) return restArePositional(i);
      if (leaf) {
        positional.push_back(w);
        continue;
      }
      if (const CLI::App* sub = findSubcommand(*cur, w)) {
        cur = sub;
        out.push_back(w);
        continue;
      }
      // Not a command here: the parser reports it.
      out.insert(out.end(), words.begin() + static_cast<long>(i), words.end());
      return out;
    }
    std::string body = w.substr(w[1] == '-' ? 2 : 1);
    auto eq = body.find('=');
    std::string name = body.substr(0, eq);
    // Words such as "---x" or "--=x" have no usable name and are treated like unknown flags.
    const CLI::Option* opt = name.empty() || name[0] == '-' ? nullptr : findFlag(*cur, name);
    if (!opt) {
      // The parser rejects it; what follows does not matter any more.
      out.push_back(w);
      return out;
    }
    // An option that can stand without a value never takes the next word: in "--yes x", x stays
    // positional, while "--yes=false" still passes its value on.
    bool isFlag = opt->get_expected_min() == 0;
    if (eq == std::string::npos && isFlag) {
      out.push_back(spelled(*opt));
      continue;
    }
    if (eq == std::string::npos && i + 1 == words.size()) {
      out.push_back(spelled(*opt));  // the parser reports the missing value
      continue;
    }
    // The split is at the first "=", so "-o=a=b" gives the value "a=b". Without one the next word
    // is consumed, even if it begins with a dash.
    std::string value = eq != std::string::npos ? body.substr(eq + 1) : words[++i];
    if (value.empty() && !isFlag) {
      // "--name=" reads as a missing value to the parser; an empty word is taken as given.
      out.push_back(spelled(*opt));
      out.emplace_back();
    } else {
      out.push_back(spelled(*opt) + "=" + value);
    }
  }
  if (!positional.empty()) return restArePositional(words.size());
  return out;
}

}  // namespace ombrix::cli
