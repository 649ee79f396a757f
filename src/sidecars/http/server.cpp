#include "sidecars/http/server.h"

#include "sidecars/http/target.h"

namespace ombrix::sidecars::http {

Status Server::Stop() {
  listener_->Stop();
  return {};
}

Result<std::unique_ptr<Server>> newServer(const std::string& listenAddress, const std::string& network,
                                          const std::string& remoteHostname, const std::string& tlsConfig,
                                          std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                          const std::string& resourceName, const ProxyOptions& options) {
  auto target = newTarget(targetHost(remoteHostname, linkedPortUseSmartRouting, resourceName), tlsConfig);
  if (!target) return fail(target.error());
  auto proxy = std::make_shared<const Proxy>(std::move(*target), std::move(authClient), options);

  std::unique_ptr<Server> s(new Server());
  s->remoteHostname_ = remoteHostname;
  s->tlsConfig_ = tlsConfig;
  s->linkedPortUseSmartRouting_ = linkedPortUseSmartRouting;
  s->resourceName_ = resourceName;
  s->proxy_ = proxy;
  auto listener = TcpServer::Listen(
      listenAddress, network,
      [proxy](std::shared_ptr<Stream> client, Session& session) { proxy->ServeConnection(client, session); },
      "HTTP server error");
  if (!listener) return fail(listener.error());
  s->listener_ = std::move(*listener);
  return s;
}

Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient> /*apiClient*/,
                                           std::shared_ptr<auth::Auth> authClient, bool linkedPortUseSmartRouting,
                                           const std::string& resourceName) {
  auto s = newServer(listenAddress, network, remoteHostname, tlsConfig, std::move(authClient),
                     linkedPortUseSmartRouting, resourceName, ProxyOptions{});
  if (!s) return fail(s.error());
  return std::unique_ptr<Sidecar>(std::move(*s));
}

}  // namespace ombrix::sidecars::http
