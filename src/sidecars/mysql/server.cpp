#include "sidecars/mysql/server.h"

#include "core/log.h"
#include "sidecars/mysql/backend.h"
#include "sidecars/mysql/cert_pool.h"
#include "sidecars/mysql/proxy.h"

namespace ombrix::sidecars::mysql {

Result<std::unique_ptr<Sidecar>> NewServer(const std::string& listenAddress, const std::string& network,
                                           const std::string& remoteHostname, const std::string& tlsConfig,
                                           std::shared_ptr<api::ControlPlaneClient>,
                                           std::shared_ptr<auth::Auth> authClient, const std::string& resourceName) {
  initClientLibrary();
  std::unique_ptr<Server> s(new Server());
  s->remoteHostname = remoteHostname;
  s->tlsConfig = tlsConfig;
  s->resourceName = resourceName;
  s->authClient = std::move(authClient);
  Server* self = s.get();
  auto listener = TcpServer::Listen(
      listenAddress, network, [self](std::shared_ptr<Stream> conn, Session& session) {
        self->handleConection(std::move(conn), session);
      },
      "Failed to accept connection");
  if (!listener) return fail(listener.error());
  s->listener = std::move(*listener);
  CertPool::Instance().Acquire();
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
  if (listener) {
    listener->Stop();
    CertPool::Instance().Release();
  }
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
  auto proxy = NewProxy(conn, remoteHostname, creds->Username, creds->Password, [&session] { return session.quit(); },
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
