#include "sidecars/mysql/server.h"

#include "core/log.h"
#include "sidecars/mysql/backend.h"
#include "sidecars/mysql/proxy.h"

namespace ombrix::sidecars::mysql {

Result<std::unique_ptr<Sidecar>> NewServer(const SidecarRequest& request, const SidecarServices& services) {
  std::unique_ptr<Server> s(new Server());
  s->remoteHostname = request.remoteHost;
  s->tlsConfig = request.tlsConfig;
  s->resourceName = request.resourceName;
  s->authClient = services.auth;
  s->key = std::make_unique<ServerKey>();
  Server* self = s.get();
  auto listener = TcpServer::Listen(
      request.listenAddress, request.network, [self](std::shared_ptr<Stream> conn, Session& session) {
        self->handleConection(std::move(conn), session);
      },
      "Failed to accept connection");
  if (!listener) return fail(listener.error());
  s->listener = std::move(*listener);
  return std::unique_ptr<Sidecar>(std::move(s));
}

Server::~Server() { (void)Stop(); }

int Server::port() const { return listener ? listener->port() : 0; }

Status Server::Stop() {
  {
    std::lock_guard lock(liveMu);
    if (stopping) return {};
    stopping = true;
    for (Proxy* p : live) p->Interrupt();
  }
  if (key) key->Stop();
  if (listener) listener->Stop();
  return {};
}

void Server::handleConection(std::shared_ptr<Stream> conn, Session& session) {
  struct CloseOnReturn {
    Stream& s;
    ~CloseOnReturn() { s.Shutdown(); }
  } closer{*conn};
  log::info("RemoteHostname: " + remoteHostname);
  if (!authClient) {
    log::error("Failed to get database credentials", Error("no secret store"));
    return;
  }
  auto creds = authClient->GetDatabaseCredentials();
  if (!creds) {
    log::error("Failed to get database credentials", creds.error());
    return;
  }
  auto proxy = NewProxy(conn, *key, remoteHostname, creds->Username, creds->Password, [&session] { return session.quit(); },
                        tlsConfig, nextConnectionId++);
  if (!proxy) {
    log::error("Failed to create proxy", proxy.error());
    return;
  }
  {
    std::lock_guard lock(liveMu);
    live.insert(proxy->get());
    if (stopping) (*proxy)->Interrupt();
  }
  if (auto st = (*proxy)->Run(); !st) log::error("Error occurred in main.proxy.Run", st.error());
  std::lock_guard lock(liveMu);
  live.erase(proxy->get());
}

}  // namespace ombrix::sidecars::mysql
