#pragma once
// The kubeconfig file of Kubernetes clients, as far as we edit it. Keys of the file that the
// model has no field for are kept in each record's `Extra` and written back after the
// record's own keys, so a rewrite loses nothing of the user's file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "clientconfig/config_file.h"
#include "core/error.h"

namespace ombrix::clientconfig::kubeconfig {

inline constexpr const char* kReadError = "Error when reading kubeconfig reader: ";
inline constexpr const char* kUnmarshalError = "Can't unmarshal the kubeconfig file: ";

struct Cluster {
  std::string CertificatAuthorityData;
  std::optional<bool> InsecureSkipTLSVerify;
  std::string Server;
  YAML::Node Extra;
};

struct NamedCluster {
  kubeconfig::Cluster Cluster;
  std::string Name;
  YAML::Node Extra;
};

struct Context {
  std::string Cluster;
  std::string Namespace;
  std::string User;
  YAML::Node Extra;
};

struct NamedContext {
  kubeconfig::Context Context;
  std::string Name;
  YAML::Node Extra;
};

struct Env {
  std::string Name;
  std::string Value;
  YAML::Node Extra;
};

struct Exec {
  std::string APIVersion;
  std::vector<std::string> Args;
  std::string Command;
  std::vector<kubeconfig::Env> Env;
  std::string InteractiveMode;
  std::optional<bool> ProvideClusterInfo;
  YAML::Node Extra;
};

struct User {
  std::string ClientCertificateData;
  std::string ClientKeyData;
  std::string Username;
  std::string Password;
  std::optional<kubeconfig::Exec> Exec;
  std::string Token;
  YAML::Node Extra;
};

struct NamedUser {
  std::string Name;
  kubeconfig::User User;
  YAML::Node Extra;
};

class KubeConfig {
 public:
  std::string APIVersion = "v1";
  std::vector<NamedCluster> Clusters;
  std::vector<NamedContext> Contexts;
  std::string CurrentContext;
  std::string Kind = "Config";
  YAML::Node Preferences;  // a map; null when empty
  std::vector<NamedUser> Users;
  YAML::Node Extra;

  std::optional<NamedCluster> GetCluster(std::string_view name) const;
  std::optional<NamedContext> GetContext(std::string_view name) const;
  std::optional<NamedUser> GetUser(std::string_view name) const;

  // Replace the first entry of the same name in place, or append.
  void SetCluster(const NamedCluster& cluster);
  void SetContext(const NamedContext& context);
  void SetUser(const NamedUser& user);
  void SetCurrentContext(std::string_view name);

  // Remove the first entry of that name; the others keep their order.
  void RemoveCluster(std::string_view name);
  void RemoveContext(std::string_view name);
  void RemoveUser(std::string_view name);

  // The file's YAML text.
  std::string Render() const;
  // Replaces the file's content with `Render()`; the old content stays whole on failure.
  Status Save(ConfigFile& file) const;
};

Result<KubeConfig> NewKubeConfigFromReader(Reader& source);

}  // namespace ombrix::clientconfig::kubeconfig
