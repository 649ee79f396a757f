/*
 * Writes, checks and removes the cluster, context and shared user entries that let kubectl reach a
 * resource. ConfigureResource checks its arguments, then opens the file, parses it, edits the
 * model in memory and saves the model through the same open file, so a parse failure ends the call
 * before anything is written. UnconfigureResource edits the same way and may pick a new current
 * context; CheckConfigured just reads and turns a failure into an empty result.
 */
#include "clientconfig/kubernetes.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "clientconfig/file_text.h"
#include "clientconfig/kubeconfig.h"

namespace ombrix::clientconfig::kubernetes {
namespace {

namespace fs = std::filesystem;
using kubeconfig::KubeConfig;

std::string contextName(std::string_view name) { return kContextPrefix + std::string(name); }
std::string serverUrl(std::string_view host, std::string_view name) {
  return "https://" + std::string(host) + "/" + std::string(name);
}

// Plain ASCII ranges, so the answer doesn't depend on the locale as isalnum does.
bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// True for an empty string, so callers test for emptiness themselves.
bool all(std::string_view s, bool (*ok)(char)) { return std::all_of(s.begin(), s.end(), ok); }

// The name becomes a label of the server's host name: a name from the control plane such as
// "a@attacker.example:443/x" would otherwise send kubectl, and its token, elsewhere.
Status checkResourceName(std::string_view name) {
  // The emptiness test comes first because front() and back() of an empty view are undefined. 63
  // characters is the DNS limit for one label.
  bool label = !name.empty() && name.size() <= 63 && name.front() != '-' && name.back() != '-' &&
               all(name, [](char c) { return isLetterOrDigit(c) || c == '-'; });
  if (label) return {};
  return fail("invalid Kubernetes resource name \"" + std::string(name) +
              "\": only letters, digits and '-' can form a host name label");
}

// "<name>.<Connector host>:<port>", the host a name, an IPv4 address or an IPv6 one in brackets.
bool isConnectorAuthority(std::string_view host, std::string_view name) {
  std::string prefix = std::string(name) + ".";
  if (!host.starts_with(prefix)) return false;
  host.remove_prefix(prefix.size());
  // The last colon, since an IPv6 host has colons of its own: "db.[::1]:443" splits into "[::1]"
  // and "443".
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view port = host.substr(colon + 1), connector = host.substr(0, colon);
  if (port.empty() || port.size() > 5 || !all(port, [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (connector.size() > 2 && connector.front() == '[' && connector.back() == ']')
    return all(connector.substr(1, connector.size() - 2),
               [](char c) { return isLetterOrDigit(c) || c == ':' || c == '.'; });
  return !connector.empty() && all(connector, [](char c) { return isLetterOrDigit(c) || c == '-' || c == '.'; });
}

// What kubectl takes for the host of an https URL: everything up to the path, query or fragment.
std::string_view authorityOf(std::string_view url) {
  url.remove_prefix(std::string_view("https://").size());
  return url.substr(0, url.find_first_of("/?#"));
}

}  // namespace

std::string ClusterHost(std::string_view name, std::string_view connectorHost, int port) {
  std::string host(connectorHost);
  // A colon marks an IPv6 address: "::1" becomes "[::1]", and one already in brackets stays as it
  // is.
  if (host.find(':') != std::string::npos && !host.starts_with("[")) host = "[" + host + "]";
  return std::string(name) + "." + host + ":" + std::to_string(port);
}

Result<kubeconfig::ConfigFile> OpenOrCreateConfigFile(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (!parent.empty()) {
    if (auto s = CreateDirectories(parent.string(), 0755); !s) return fail("Can't create configuration directory: " + s.error().text());
  }
  auto file = kubeconfig::ConfigFile::Open(path, O_RDWR | O_CREAT, 0600);
  if (!file) return fail("Can't open configuration file: " + file.error().text());
  return file;
}

// Follows the links between the entries: the shared user with its exec section, the context naming
// that user and the cluster, then the cluster's exact server URL. IsCurrentContext is set just
// when all of them match.
CheckResult CheckConfigured(const std::string& path, std::string_view host, std::string_view name) {
  auto file = kubeconfig::ConfigFile::Open(path, O_RDONLY);
  if (!file) return {};
  auto config = kubeconfig::NewKubeConfigFromReader(*file);
  if (!config) return {};

  auto user = config->GetUser(kUserName);
  if (!user || !user->User.Exec) return {};
  bool current = config->CurrentContext == contextName(name);
  auto context = config->GetContext(contextName(name));
  if (!context || context->Context.User != kUserName || context->Context.Cluster != name) return {};
  auto cluster = config->GetCluster(name);
  if (!cluster || cluster->Cluster.Server != serverUrl(host, name)) return {};
  return {true, current};
}

Status ConfigureResource(const std::string& path, std::string_view host, std::string_view name) {
  if (auto st = checkResourceName(name); !st) return st;
  std::string server = serverUrl(host, name);
  // Checks the parts and then the finished URL: the host as read from the URL must be the whole of
  // the given host.
  if (!isConnectorAuthority(host, name) || authorityOf(server) != host)
    return fail("invalid Kubernetes server " + server + ": its host is not the Connector's");
  auto file = OpenOrCreateConfigFile(path);
  if (!file) return fail(file.error());
  auto config = kubeconfig::NewKubeConfigFromReader(*file);
  if (!config) return fail(config.error());

  // Starts from an empty entry, so certificate data, flags or extra keys of an older cluster of
  // this name are dropped.
  kubeconfig::NamedCluster cluster;
  cluster.Name = std::string(name);
  cluster.Cluster.Server = server;
  config->SetCluster(cluster);

  kubeconfig::NamedUser user;
  user.Name = kUserName;
  user.User.Exec = kubeconfig::Exec{};
  user.User.Exec->APIVersion = "client.authentication.k8s.io/v1";
  user.User.Exec->Command = "ombrix";
  user.User.Exec->Args = {"auth", "credentials", "-o", "kubernetes"};
  user.User.Exec->InteractiveMode = "IfAvailable";
  config->SetUser(user);

  kubeconfig::NamedContext context;
  context.Name = contextName(name);
  // Must run before SetContext replaces the entry, or the namespace the user chose would be lost.
  if (auto existing = config->GetContext(context.Name)) context.Context.Namespace = existing->Context.Namespace;
  context.Context.Cluster = std::string(name);
  context.Context.User = kUserName;
  config->SetContext(context);

  config->SetCurrentContext(context.Name);
  return config->Save(*file);
}

Result<std::string> UnconfigureResource(const std::string& path, std::string_view host, std::string_view name) {
  (void)host;  // the entries are found by name alone
  // Without O_CREAT a missing file is an error and isn't created.
  auto file = kubeconfig::ConfigFile::Open(path, O_RDWR);
  if (!file) return fail(file.error());
  auto config = kubeconfig::NewKubeConfigFromReader(*file);
  if (!config) return fail(config.error());

  const std::string ours = contextName(name);
  config->RemoveCluster(name);
  config->RemoveContext(ours);
  // Counted after our context is gone, as it would otherwise keep the shared user alive by itself.
  bool userStillUsed = std::any_of(config->Contexts.begin(), config->Contexts.end(),
                                   [](const auto& c) { return c.Context.User == kUserName; });
  if (!userStillUsed) config->RemoveUser(kUserName);

  std::string newContext;
  if (config->CurrentContext == ours) {
    std::string next;
    // Prefers another context of ours, then the first one left, else none. With minikube and
    // ombrix/a left the caller gets "a"; with just minikube it gets "minikube".
    auto it = std::find_if(config->Contexts.begin(), config->Contexts.end(),
                           [](const auto& c) { return c.Name.starts_with(kContextPrefix); });
    if (it != config->Contexts.end()) next = it->Name;
    else if (!config->Contexts.empty()) next = config->Contexts.front().Name;
    config->SetCurrentContext(next);
    newContext = next.starts_with(kContextPrefix) ? next.substr(std::string_view(kContextPrefix).size()) : next;
  }

  if (auto saved = config->Save(*file); !saved) return fail(saved.error());
  return newContext;
}

}  // namespace ombrix::clientconfig::kubernetes
