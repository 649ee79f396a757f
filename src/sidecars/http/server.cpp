/*
 * Builds the sidecar in an order that fails early: the target is parsed first, then wrapped in one
 * shared Proxy, and only then is the listener opened, so a bad remote address never takes the
 * local port.
 */
#include "sidecars/http/server.h"

#include "sidecars/http/codec/target.h"

namespace ombrix::sidecars::http {

Status Server::Stop() {
  listener_->Stop();
  return {};
}

Result<std::unique_ptr<Server>> newServer(const SidecarRequest& request, const SidecarServices& services,
                                          const ProxyOptions& options) {
  auto target = newTarget(targetHost(request.remoteHost, request.smartRouting, request.resourceName), request.tlsConfig);
  if (!target) return fail(target.error());
  auto proxy = std::make_shared<const Proxy>(std::move(*target), services.auth, options);

  // The constructor is private and open to this friend only, which rules out make_unique.
  std::unique_ptr<Server> s(new Server());
  s->remoteHostname_ = request.remoteHost;
  s->tlsConfig_ = request.tlsConfig;
  s->linkedPortUseSmartRouting_ = request.smartRouting;
  s->resourceName_ = request.resourceName;
  s->proxy_ = proxy;
  // The callback holds its own reference to the proxy, which therefore lives as long as the
  // callback does.
  auto listener = AsyncServer::Listen(
      request.listenAddress, request.network,
      [proxy](std::shared_ptr<AsyncStream> client, AsyncSession& session) {
        return proxy->ServeConnection(std::move(client), session);
      },
      "HTTP server error");
  if (!listener) return fail(listener.error());
  s->listener_ = std::move(*listener);
  return s;
}

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  return asSidecar(newServer(request, services, ProxyOptions{}));
}

}  // namespace ombrix::sidecars::http
