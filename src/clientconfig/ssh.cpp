/*
 * Writes one SSH Host block per resource into a managed file and makes the user's own SSH
 * configuration include that file. ConfigureSSH drives it: it rejects unsafe values, makes sure
 * the include and the managed file exist, then parses the managed file into an SSHConfigDocument.
 * A block that already lists the alias is updated in place; otherwise a new one is appended. Both
 * paths change only the document in memory, and the file is written once the whole edit has
 * succeeded.
 */
#include "clientconfig/ssh.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>

#include "clientconfig/arn.h"
#include "clientconfig/file_text.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/atomic_file.h"
#include "core/os_error.h"

namespace ombrix::clientconfig::ssh {
namespace {

// Resources of these organisations get their bare name as alias. Such a name can collide with a
// host the user defined, so ConfigureSSH runs its conflict check for them alone.
constexpr std::array<std::string_view, 3> kBuiltInOrgs = {"org_local", "42c25a17-a717-4ca7-97e1-10f3b3c3d0d2",
                                                          "org_01k5weckyzevn9g1k509xa8mkz"};

bool isBuiltInOrg(std::string_view orgId) {
  return std::find(kBuiltInOrgs.begin(), kBuiltInOrgs.end(), orgId) != kBuiltInOrgs.end();
}

std::string parentOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

// The SSH client expands "%" tokens in these values; a literal "%" must be doubled.
std::string escapePercent(std::string_view value) {
  // "/keys/a%b" becomes "/keys/a%%b", which the client reads back as the original path.
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// One word for the remote shell: unchanged when it holds only harmless characters. Quotes and
// backslashes go outside the single quotes: the SSH client's line splitter takes a backslash
// before a quote as an escape even inside them, and would see the quote left open.
std::string shellWord(std::string_view value) {
  // An empty value must not count as plain: it becomes '' so that the remote shell still sees an
  // argument and the next option is not taken as its value.
  bool plain = !value.empty();
  for (unsigned char c : value) {
    // The unsigned char matters here, since std::isalnum is undefined for negative values, which
    // bytes above 0x7f would be where char is signed.
    if (!(std::isalnum(c) || std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos))
      plain = false;
  }
  if (plain) return std::string(value);
  // Each special character closes the quotes, stands escaped on its own and reopens them: it's
  // becomes 'it'\''s', and a\b becomes 'a'\\'b'.
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += "'\\''";
    else if (c == '\\') out += "'\\\\'";
    else out += c;
  }
  return out + "'";
}

// A line break or other control character in a value would add lines of its own to the file.
Status checkValues(const SSHConfigEntry& e) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"resource name", &e.ResourceName},   {"host name", &e.HostName},
      {"port", &e.Port},                    {"user", &e.User},
      {"identity file", &e.IdentityFile},   {"resource host name", &e.ResourceHostName},
      {"provider", &e.Provider},            {"ECS task ARN", &e.ECSTaskARN},
      {"ECS container name", &e.ECSContainerName}, {"ECS runtime id", &e.ECSRuntimeID},
  };
  for (const auto& [name, value] : fields) {
    // Read as unsigned, UTF-8 bytes stay above 0x20 and pass; as signed chars they would be
    // negative and be refused. The error names the field but does not repeat its value.
    for (unsigned char c : *value)
      if (c < 0x20 || c == 0x7f) return fail(std::string("invalid ") + name + ": contains a control character");
  }
  return {};
}

// A pattern that matches exactly the alias and nothing else, and a host name the SSH client
// accepts on its command line (no shell characters, no leading "-").
bool validAlias(std::string_view alias) {
  // A leading "=" would be read as the separator after "Host".
  if (alias.empty() || alias.front() == '!' || alias.front() == '-' || alias.front() == '=') return false;
  // A space would split the alias into two patterns, while "*" and "?" would make it match other
  // hosts.
  for (unsigned char c : alias) {
    if (c <= 0x20 || c == 0x7f) return false;
    if (std::string_view("#*?'`\"$\\;&<>|(){}").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// Without a provider the login carries the resource as well, as in "alice+db1". With one, the
// RemoteCommand identifies the resource and the plain user name is enough.
std::string userValue(const SSHConfigEntry& e) {
  return e.Provider.empty() ? e.User + "+" + e.ResourceName : e.User;
}

Result<std::string> remoteCommandValue(const SSHConfigEntry& e) {
  auto command = composeRemoteCommand(e);
  if (!command) return command;
  return escapePercent(*command);
}

// The whole file is replaced on each change, so lines that were not edited survive only because
// Render gives them back as they were read.
Status writeManaged(const std::string& path, const SSHConfigDocument& doc) {
  return WriteFileAtomic(path, doc.Render(), 0644);
}

}  // namespace

Result<SSHConfigPaths> SSHConfigPaths::ForHome() {
  auto home = paths::homeDir();
  if (!home) return fail(home.error());
  return ForHome(*home);
}

SSHConfigPaths SSHConfigPaths::ForHome(const std::string& home) {
  SSHConfigPaths p;
  p.Home = home;
  p.UserConfig = home + "/.ssh/config";
  p.ManagedConfig = home + "/.ombrix/ssh_config";
  return p;
}

std::string CreateOmbrixHostPattern(std::string_view orgId, std::string_view name) {
  if (isBuiltInOrg(orgId)) return std::string(name);
  return "ombrix-" + std::string(name);
}

// Only the start marker is looked for, anywhere in the file. Once it is there the file is left
// alone, even if the rest of the block has been altered.
Status checkAndAddOmbrixBlock(const std::string& userConfigPath) {
  auto text = ReadTextFile(userConfigPath);
  if (!text) return fail(text.error());
  if (!*text) {
    if (auto s = CreateDirectories(parentOf(userConfigPath), 0755); !s) return s;
    return WriteFileAtomic(userConfigPath, kManagedBlock, 0644);
  }
  if ((*text)->find(kManagedBlockStart) != std::string::npos) return {};
  // The block goes in front because an Include after a Host line would apply to that host only,
  // and because the client keeps the first value it finds for most settings.
  return WriteFileAtomic(userConfigPath, std::string(kManagedBlock) + **text, 0644);
}

Status createOmbrixConfigFile(const std::string& managedConfigPath) {
  if (auto s = CreateDirectories(parentOf(managedConfigPath), 0755); !s) return s;
  struct stat st{};
  if (::stat(managedConfigPath.c_str(), &st) == 0) return {};
  // Only a missing file may be created. Any other failure, such as a directory that can't be
  // searched, says nothing about whether entries exist, so it is reported instead of writing over
  // them.
  if (errno != ENOENT) return std::unexpected(osError("stat", managedConfigPath, errno));
  return WriteFileAtomic(managedConfigPath, kManagedFileHeader, 0644);
}

Result<bool> checkForConflicts(const std::string& alias, const ResolveOptions& options) {
  auto values = ValuesFor(alias, "HostName", options);
  if (!values) return fail(values.error());
  return !values->empty();
}

// The service inside the ARN picks the command, not the Provider field. For "ecs" the resource
// host name is the cluster's ARN, and the task, container and runtime id come from their own
// fields. Each value passes through shellWord because the remote shell parses the result.
Result<std::string> composeRemoteCommand(const SSHConfigEntry& e) {
  auto parsed = arn::Parse(e.ResourceHostName);
  if (!parsed) return fail("invalid resource host name: " + e.ResourceHostName);
  if (parsed->Service == "ec2") return "ombrix connect ec2 --instance-arn " + shellWord(e.ResourceHostName);
  if (parsed->Service == "ecs") {
    return "ombrix connect ecs --region " + shellWord(parsed->Region) + " --cluster-arn " +
           shellWord(e.ResourceHostName) + " --task-arn " + shellWord(e.ECSTaskARN) + " --container " +
           shellWord(e.ECSContainerName) + " --runtime-id " + shellWord(e.ECSRuntimeID);
  }
  return fail("unknown service: " + parsed->Service);
}

Status createHostFromConfigEntry(SSHConfigDocument& doc, const std::string& alias, const SSHConfigEntry& e) {
  if (!validAlias(alias)) return fail("invalid host pattern: " + alias);
  // The command is composed before the first line is appended, so a bad ARN leaves the document
  // without a half-written block.
  std::string remote;
  if (!e.Provider.empty()) {
    auto r = remoteCommandValue(e);
    if (!r) return fail(r.error());
    remote = *r;
  }
  doc.AppendLine("", "Host", alias);
  doc.AppendLine("  ", "HostName", QuoteArgument(escapePercent(e.HostName)));
  doc.AppendLine("  ", "Port", QuoteArgument(e.Port));
  doc.AppendLine("  ", "User", QuoteArgument(userValue(e)));
  doc.AppendLine("  ", "IdentityFile", QuoteArgument(escapePercent(e.IdentityFile)));
  // The client requests no terminal by default when a command is given, and the connect command
  // needs one for an interactive session.
  doc.AppendLine("  ", "RequestTTY", "yes");
  // The command is written without QuoteArgument because the client takes the rest of the line as
  // the command; outer quotes would become part of it.
  if (!e.Provider.empty()) doc.AppendLine("  ", "RemoteCommand", remote);
  return {};
}

// Rewrites the settings this code owns and leaves other lines in the block, such as options added
// by hand, untouched. The index counts Match blocks too, as Blocks() does.
Status updateHost(SSHConfigDocument& doc, size_t blockIndex, const SSHConfigEntry& e) {
  auto blocks = doc.Blocks();
  if (blockIndex >= blocks.size()) return fail("no host block " + std::to_string(blockIndex));
  const auto block = blocks[blockIndex];
  const bool provider = !e.Provider.empty();
  std::string remote;
  if (provider) {
    auto r = remoteCommandValue(e);
    if (!r) return fail(r.error());
    remote = *r;
  }

  bool hasHostName = false, hasPort = false, hasUser = false, hasIdentity = false, hasRemote = false;
  std::vector<size_t> stale;
  size_t lastKeyword = block.header;
  // Values change in place here and no line is added or removed, so the block's bounds stay valid
  // throughout the loop. A repeated keyword gets the new value on each of its lines.
  for (size_t i = block.header + 1; i < block.end; ++i) {
    const std::string keyword = doc.Lines()[i].keyword;
    if (keyword.empty()) continue;
    lastKeyword = i;
    // The client reads keywords in any case, so a differently spelt line is the same setting.
    if (KeywordIs(keyword, "Port")) {
      doc.SetValue(i, QuoteArgument(e.Port));
      hasPort = true;
    } else if (KeywordIs(keyword, "User")) {
      doc.SetValue(i, QuoteArgument(userValue(e)));
      hasUser = true;
    } else if (KeywordIs(keyword, "HostName")) {
      doc.SetValue(i, QuoteArgument(escapePercent(e.HostName)));
      hasHostName = true;
    } else if (KeywordIs(keyword, "IdentityFile")) {
      doc.SetValue(i, QuoteArgument(escapePercent(e.IdentityFile)));
      hasIdentity = true;
    } else if (KeywordIs(keyword, "RemoteCommand")) {
      hasRemote = true;
      if (provider) doc.SetValue(i, remote);
      else stale.push_back(i);
    }
  }

  // New lines go right after the last setting, not at the block's end, so blank lines and comments
  // leading up to the next block stay next to it.
  size_t insertAt = lastKeyword + 1;
  for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
    doc.RemoveLine(*it);
    if (*it < insertAt) --insertAt;
  }
  auto add = [&](const char* keyword, std::string value) { doc.InsertLine(insertAt++, "", keyword, std::move(value)); };
  if (!hasHostName) add("HostName", QuoteArgument(escapePercent(e.HostName)));
  if (!hasPort) add("Port", QuoteArgument(e.Port));
  if (!hasUser) add("User", QuoteArgument(e.User));
  if (!hasIdentity) add("IdentityFile", QuoteArgument(escapePercent(e.IdentityFile)));
  if (provider && !hasRemote) add("RemoteCommand", remote);
  return {};
}

Status ConfigureSSH(const std::string& orgId, const SSHConfigEntry& entry) {
  auto paths = SSHConfigPaths::ForHome();
  if (!paths) return fail(paths.error());
  return ConfigureSSH(orgId, entry, *paths);
}

Status ConfigureSSH(const std::string& orgId, const SSHConfigEntry& entry, const SSHConfigPaths& paths) {
  // This has to precede the first write, so that a refused entry touches no file.
  if (auto s = checkValues(entry); !s) return s;
  if (auto s = checkAndAddOmbrixBlock(paths.UserConfig); !s) return s;
  if (auto s = createOmbrixConfigFile(paths.ManagedConfig); !s) return s;

  auto text = ReadTextFile(paths.ManagedConfig);
  if (!text) return fail(text.error());
  auto doc = SSHConfigDocument::Parse(text->value_or(""), paths.ManagedConfig);
  if (!doc) return fail(doc.error());

  // A copy, because an ECS entry gets a longer name below.
  SSHConfigEntry e = entry;
  if (e.Provider == "aws-ecs") {
    auto task = arn::Parse(e.ECSTaskARN);
    if (!task) return fail(task.error());
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
      size_t slash = task->Resource.find('/', start);
      parts.push_back(task->Resource.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    // The resource part must look like "task/prod/ab12". For the name "web" and container "app"
    // the entry becomes "web-ab12-app", so that several containers behind one resource get
    // separate aliases.
    if (parts.size() != 3) return fail("invalid ECS task ARN: " + e.ECSTaskARN);
    e.ResourceName = e.ResourceName + "-" + parts[2] + "-" + e.ECSContainerName;
  }

  const std::string alias = CreateOmbrixHostPattern(orgId, e.ResourceName);
  auto blocks = doc->Blocks();
  for (size_t b = 0; b < blocks.size(); ++b) {
    // The arguments of a Match line are criteria, not aliases: "Match host web" would otherwise be
    // taken for the entry "web".
    if (blocks[b].kind != SSHConfigDocument::BlockKind::Host) continue;
    const auto& patterns = blocks[b].patterns;
    // The comparison is exact, without wildcards. The first block listing the alias is the one
    // updated, which is also the one whose values the client would prefer.
    if (std::find(patterns.begin(), patterns.end(), alias) == patterns.end()) continue;
    if (auto s = updateHost(*doc, b, e); !s) return s;
    if (auto s = writeManaged(paths.ManagedConfig, *doc); !s) return s;
    log::info("Updated SSH host entry", {{"alias", alias}, {"path", paths.ManagedConfig}});
    return {};
  }

  // Reached only when the managed file has no block for the alias, so an existing entry is updated
  // above rather than reported as a conflict with itself.
  if (isBuiltInOrg(orgId)) {
    ResolveOptions options;
    options.Home = paths.Home;
    options.UserConfig = paths.UserConfig;
    options.SystemConfig = paths.SystemConfig;
    options.SystemDir = paths.SystemDir;
    auto conflict = checkForConflicts(alias, options);
    if (!conflict) return fail(conflict.error());
    if (*conflict)
      return fail("resource name " + alias +
                  " already exists in SSH config but is not managed by Ombrix. Please remove the existing entry and "
                  "try again");
  }

  if (auto s = createHostFromConfigEntry(*doc, alias, e); !s) return s;
  if (auto s = writeManaged(paths.ManagedConfig, *doc); !s) return s;
  log::info("Added SSH host entry", {{"alias", alias}, {"path", paths.ManagedConfig}});
  return {};
}

}  // namespace ombrix::clientconfig::ssh
