/*
 * Walks the user's configuration and then the system-wide one for a single host and collects the
 * first argument of each applicable line that has the wanted keyword. Reading is one forward pass:
 * Host and Match lines switch an active flag, other lines count only while it is set, and Include
 * lines recurse into further files at the point where they stand. One Reader serves both top-level
 * files, because Match criteria depend on the HostName and User found so far. Order therefore
 * matters throughout, and the first error ends the lookup.
 */
#include "clientconfig/ssh_config_resolver.h"

#include <glob.h>
#include <pwd.h>

#include <optional>

#include "clientconfig/file_text.h"
#include "clientconfig/ssh_config_document.h"
#include "clientconfig/ssh_pattern.h"
#include "core/paths.h"

namespace ombrix::clientconfig::ssh {
namespace {

// The top-level file has depth 0, so 16 nested levels are read and an Include in the deepest one
// fails. This is also what stops a file that includes itself.
constexpr int kMaxIncludeDepth = 16;

// With host "db", "%h.corp" becomes "db.corp" and "%%h" becomes "%h". Any other percent sequence,
// and a lone "%" at the end, is copied as it is.
std::string expandPercentH(std::string_view value, std::string_view host) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '%' && i + 1 < value.size()) {
      if (value[i + 1] == 'h') { out += host; ++i; continue; }
      if (value[i + 1] == '%') { out += '%'; ++i; continue; }
    }
    out += value[i];
  }
  return out;
}

// Holds the state of one lookup. It keeps a reference to the options, which must outlive it, and
// values() empties it, so that call comes last.
class Reader {
 public:
  Reader(std::string_view host, std::string_view keyword, const ResolveOptions& options)
      : host_(host), keyword_(keyword), options_(options) {
    localUser_ = options.LocalUser.empty() ? paths::currentUser() : options.LocalUser;
  }

  // A top-level file: skipped when it cannot be opened, as the client does.
  Status readTop(const std::string& path, bool userFile) {
    auto text = ReadTextFile(path);
    if (!text || !*text) return {};
    bool active = true;
    return readText(**text, path, userFile, false, active, 0);
  }

  std::vector<std::string> values() && { return std::move(values_); }

 private:
  // Reads one file from top to bottom. Lines before the first header count as active, and values
  // found before an error are lost to the caller, since the whole lookup fails.
  Status readText(const std::string& text, const std::string& path, bool userFile, bool neverMatch, bool& active,
                  int depth) {
    auto doc = SSHConfigDocument::Parse(text, path);
    if (!doc) return fail(doc.error());
    active = !neverMatch;
    size_t number = 0;
    for (const auto& line : doc->Lines()) {
      ++number;
      if (!line.IsKeyword()) continue;
      auto args = SplitArguments(line.value);
      if (!args) return fail(path + " line " + std::to_string(number) + ": invalid quotes");
      auto where = [&](std::string_view what) {
        return path + " line " + std::to_string(number) + ": " + std::string(what);
      };
      if (KeywordIs(line.keyword, "Host")) {
        // A Host line starts from "no match". For "Host * !secret" and host "secret", "*" sets the
        // flag, then the negated pattern clears it and ends the loop, so no later pattern can set
        // it again. A line with only negated patterns never matches.
        active = false;
        if (neverMatch) continue;
        for (const auto& arg : *args) {
          if (arg.empty()) return fail(where("empty argument"));
          bool negated = arg.starts_with('!');
          if (!MatchPattern(host_, std::string_view(arg).substr(negated ? 1 : 0))) continue;
          if (negated) {
            active = false;
            break;
          }
          active = true;
        }
      } else if (KeywordIs(line.keyword, "Match")) {
        // The criteria are checked even while the current block is inactive, so a malformed Match
        // line is an error for every host.
        auto matched = matchLine(*args);
        if (!matched) return fail(where(matched.error().text()));
        active = !neverMatch && *matched;
      } else if (KeywordIs(line.keyword, "Include")) {
        // An Include in a block that does not apply is not followed, so errors in its files stay
        // unnoticed for this host.
        if (!active) continue;
        if (depth + 1 > kMaxIncludeDepth) return fail(where("too many recursive configuration includes"));
        for (const auto& arg : *args) {
          auto included = include(arg, userFile, active, depth, where);
          if (!included) return included;
        }
      } else if (active) {
        if (args->empty()) continue;
        // HostName and User are kept whatever keyword was asked for, because later Match lines
        // test them. The first value wins, as in the client.
        if (KeywordIs(line.keyword, "HostName") && !hostName_) hostName_ = (*args)[0];
        if (KeywordIs(line.keyword, "User") && !user_) user_ = (*args)[0];
        if (KeywordIs(line.keyword, keyword_)) values_.push_back((*args)[0]);
      }
    }
    return {};
  }

  // Resolves one Include argument, which may be a wildcard, and reads the files found in the
  // sorted order glob returns. That order decides which value comes first.
  template <class Where>
  Status include(const std::string& arg, bool userFile, bool& active, int depth, const Where& where) {
    std::string pattern = arg;
    if (pattern.starts_with('~')) {
      if (!userFile) return fail(where("bad include path " + arg));
      auto expanded = expandHome(pattern);
      if (!expanded) return fail(where(expanded.error().text()));
      pattern = *expanded;
    } else if (!pattern.starts_with('/')) {
      pattern = (userFile ? options_.Home + "/.ssh" : options_.SystemDir) + "/" + pattern;
    }
    glob_t found{};
    int rc = ::glob(pattern.c_str(), 0, nullptr, &found);
    // A pattern without any match is no error, which also covers a plain path that does not exist.
    if (rc == GLOB_NOMATCH) return {};
    if (rc != 0) {
      ::globfree(&found);
      return fail(where("glob failed for " + pattern));
    }
    std::vector<std::string> files(found.gl_pathv, found.gl_pathv + found.gl_pathc);
    ::globfree(&found);
    // Each file starts from the state at the Include line, so a Host block ending one file does
    // not carry over into the next.
    const bool outer = active;
    for (const auto& file : files) {
      auto text = ReadTextFile(file);
      if (!text) return fail(text.error());
      if (*text) {
        bool inner = outer;
        if (auto s = readText(**text, file, userFile, !outer, inner, depth + 1); !s) return s;
      }
      // A Match inside an included file does not change the including file's state.
      active = outer;
    }
    return {};
  }

  // "~bob/x" splits into the name "bob" and the rest "/x"; "~" and "~/x" have an empty name and
  // use the configured home.
  Result<std::string> expandHome(const std::string& path) {
    size_t slash = path.find('/');
    std::string name = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (name.empty()) return options_.Home + rest;
    passwd pw{};
    passwd* out = nullptr;
    std::vector<char> buf(16384);
    // An unknown user is reported by a null result with return code 0, so both are tested. pw_dir
    // points into buf and has to be copied before buf goes away.
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &out) != 0 || !out)
      return fail("unknown user in " + path);
    return std::string(out->pw_dir) + rest;
  }

  // Criteria of a Match line; all must hold.
  Result<bool> matchLine(const std::vector<std::string>& args) {
    if (args.empty()) return fail("missing Match criteria");
    bool result = true;
    // The loop goes on after a criterion fails, so that a missing argument further along is still
    // reported.
    for (size_t i = 0; i < args.size(); ++i) {
      std::string attrib = args[i];
      bool negate = attrib.starts_with('!');
      if (negate) attrib.erase(0, 1);
      if (KeywordIs(attrib, "all")) {
        if (negate) result = false;
        continue;
      }
      if (KeywordIs(attrib, "canonical") || KeywordIs(attrib, "final")) {
        if (negate) result = false;
        continue;
      }
      if (i + 1 >= args.size() || args[i + 1].empty()) return fail("missing argument for Match " + attrib);
      const std::string& arg = args[++i];
      bool hit = false;
      if (KeywordIs(attrib, "host")) {
        // "host" tests the name to connect to as known so far: a HostName set further down the
        // file has no effect here. "originalhost" tests the name that was asked for.
        std::string current = hostName_ ? expandPercentH(*hostName_, host_) : std::string(host_);
        hit = MatchPatternList(current, arg, true) == 1;
      } else if (KeywordIs(attrib, "originalhost")) {
        hit = MatchPatternList(host_, arg, true) == 1;
      } else if (KeywordIs(attrib, "user")) {
        hit = MatchPatternList(user_ ? *user_ : localUser_, arg, false) == 1;
      } else if (KeywordIs(attrib, "localuser")) {
        hit = MatchPatternList(localUser_, arg, false) == 1;
      } else {
        // exec and criteria of other client versions: we never run a command for this.
        hit = false;
      }
      // A criterion fails when it misses without "!" or hits with "!"; both are the case where the
      // two flags are equal.
      if (hit == negate) result = false;
    }
    return result;
  }

  std::string host_;
  std::string keyword_;
  const ResolveOptions& options_;
  std::string localUser_;
  std::optional<std::string> hostName_, user_;
  std::vector<std::string> values_;
};

}  // namespace

Result<std::vector<std::string>> ValuesFor(std::string_view host, std::string_view keyword,
                                           const ResolveOptions& options) {
  Reader reader(host, keyword, options);
  // The user's file goes first, so its values precede the system's and its HostName and User are
  // the ones the system file's Match lines see.
  if (auto s = reader.readTop(options.UserConfig, true); !s) return fail(s.error());
  if (auto s = reader.readTop(options.SystemConfig, false); !s) return fail(s.error());
  return std::move(reader).values();
}

}  // namespace ombrix::clientconfig::ssh
