#pragma once
// The agent's connections: a local proxy per database or HTTP resource, an entry in the
// user's kubeconfig or SSH configuration for the others.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "api/client.h"
#include "ipc/types.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/sidecar_request.h"

namespace ombrix::agent::service {

using namespace ipc;  // the records this service answers with

// Starts the local proxy of one technology for one connection.
using ProxyFactory = std::function<Result<std::unique_ptr<sidecars::Sidecar>>(const sidecars::SidecarRequest&)>;

// The client-configuration side (kubeconfig, SSH config); absent until configured.
struct KubeContextState {
  bool configured = false;
  bool current = false;
};
struct ClientConfigurators {
  std::function<Result<KubeContextState>(const std::string& configPath, const std::string& name,
                                         const std::string& resourceName)>
      checkConfigured;
  std::function<Status(const std::string& configPath, const std::string& name, const std::string& resourceName)>
      configureResource;
  // Returns the kubeconfig's new current context.
  std::function<Result<std::string>(const std::string& configPath, const std::string& targetHost,
                                    const std::string& resourceName)>
      unconfigureResource;
  // SSH: everything after choosing the Connector (key path, fresh credentials, org id, entry).
  std::function<Status(const api::Resource& resource, const api::Connector& connector,
                       const ConnectResourceRequest& request)>
      configureSsh;
};

struct ConnectedResource {
  std::string Id, Name, TargetHost;
  ipc::Technology Technology;
  int64_t Port = 0;
  std::string Path, ConfigPath;
  bool IsCurrentContext = false;
  std::shared_ptr<sidecars::Sidecar> SidecarUnix, SidecarTcp;
};

class ConnectionManager {
 public:
  ConnectionManager(std::shared_ptr<api::ControlPlaneClient> apiClient, std::map<std::string, ProxyFactory> proxies,
                    ClientConfigurators configurators);
  ~ConnectionManager();

  Result<ListResourcesResponse> ListResources(const ListResourcesRequest& req);
  Result<Resource> GetResource(const std::string& name);
  Result<ConnectResourceReply> ConnectResource(ConnectResourceRequest req);
  Result<DisconnectResourceReply> DisconnectResource(const std::string& name);
  Status DisconnectAll();

  // Internal steps, exposed for tests.
  Result<Resource> apiResourceToIpcResource(const api::Resource& r);
  std::pair<ConnectedResource, bool> checkConnected(const api::Resource& r);
  Result<std::pair<std::string, int64_t>> getPathAndPort(ConnectResourceRequest& req, int64_t startPort);

 private:
  // Stops the proxies and removes a Kubernetes context; returns the new current context.
  std::string stop(const ConnectedResource& record);

  std::shared_ptr<api::ControlPlaneClient> api_;
  std::map<std::string, ProxyFactory> proxies_;
  ClientConfigurators configurators_;
  std::mutex tableMu_;
  std::map<std::string, ConnectedResource> table_;
  // Connects are serialised so two of them never pick the same free port.
  std::mutex connectMu_;
};

// Local start ports by technology (0: no proxy).
int64_t startPortFor(const std::string& technology);
// Connector host and port, an IPv6 host in brackets.
std::string remoteHostOf(const api::Connector& connector);

}  // namespace ombrix::agent::service
