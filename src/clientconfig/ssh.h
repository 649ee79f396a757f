#pragma once
// SSH host entries for resources: a file of our own, "~/.ombrix/ssh_config", holds one Host
// block per resource, and the user's "~/.ssh/config" includes it through a managed block
// added once at its very beginning.
#include <string>
#include <string_view>
#include <vector>

#include "clientconfig/ssh_config_document.h"
#include "clientconfig/ssh_config_resolver.h"
#include "core/error.h"

namespace ombrix::clientconfig::ssh {

// Exactly 119 bytes.
inline constexpr std::string_view kManagedBlock =
    "# START OMBRIX-MANAGED BLOCK\n"
    "# Do not hand-edit this section.\n"
    "Include ~/.ombrix/ssh_config\n"
    "# END OMBRIX-MANAGED BLOCK\n"
    "\n";
inline constexpr std::string_view kManagedBlockStart = "# START OMBRIX-MANAGED BLOCK";
// Exactly 52 bytes.
inline constexpr std::string_view kManagedFileHeader = "# This file is managed by Ombrix. Do not hand-edit.\n";

struct SSHConfigEntry {
  std::string ResourceName;
  std::string HostName;      // the Connector's host
  std::string Port;          // the Connector's listener port, decimal
  std::string User;          // the data-store user name
  std::string IdentityFile;  // the SSH key file
  std::string ResourceHostName;  // the resource's own host; an ARN for AWS resources
  std::string Provider;          // empty for plain hosts
  std::string ECSTaskARN;
  std::string ECSContainerName;
  std::string ECSRuntimeID;
};

struct SSHConfigPaths {
  std::string Home;
  std::string UserConfig;     // Home + "/.ssh/config"
  std::string ManagedConfig;  // Home + "/.ombrix/ssh_config"
  std::string SystemConfig = "/etc/ssh/ssh_config";
  std::string SystemDir = "/etc/ssh";

  // The files of the current user's home directory.
  static Result<SSHConfigPaths> ForHome();
  static SSHConfigPaths ForHome(const std::string& home);
};

// The host alias of resource `name`: the name itself for the built-in organisations,
// else "ombrix-" + name.
std::string CreateOmbrixHostPattern(std::string_view orgId, std::string_view name);

// Adds or updates the resource's Host block. The user's file gets the managed block first.
Status ConfigureSSH(const std::string& orgId, const SSHConfigEntry& entry);
Status ConfigureSSH(const std::string& orgId, const SSHConfigEntry& entry, const SSHConfigPaths& paths);

// The steps, exposed for tests.
Status checkAndAddOmbrixBlock(const std::string& userConfigPath);
Status createOmbrixConfigFile(const std::string& managedConfigPath);
// Whether the SSH client, as configured by the user and the system, gives `alias` a HostName.
Result<bool> checkForConflicts(const std::string& alias, const ResolveOptions& options);
// Appends the block of a new entry.
Status createHostFromConfigEntry(SSHConfigDocument& doc, const std::string& alias, const SSHConfigEntry& entry);
// Brings the block at `block` (an index into doc.Blocks()) up to date with the entry.
Status updateHost(SSHConfigDocument& doc, size_t block, const SSHConfigEntry& entry);
// The command the session runs on the Connector side for an EC2 instance or ECS container.
Result<std::string> composeRemoteCommand(const SSHConfigEntry& entry);

}  // namespace ombrix::clientconfig::ssh
