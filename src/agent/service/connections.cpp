/*
 * Opens and closes connections to remote resources and keeps a record of the open ones. A connect
 * looks the resource up at the control plane, checks for an existing connection, picks a
 * Connector, then starts a local proxy or writes client configuration, and records the result in
 * table_ under the resource ID. Listing and disconnecting find connections through checkConnected.
 * connectMu_ covers a whole connect, while tableMu_ is held just for the table access, so slow
 * network, file and hook work does not block other users of the table.
 */
#include "agent/service/connections.h"

#include "core/request_timeout.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/extension.h"
#include "ipc/technologies.h"
#include "sidecars/common/tcp_server.h"

namespace ombrix::agent::service {
namespace {

api::Context requestContext() { return api::Context::WithTimeout(RequestTimeout()); }

// A path that can't be expanded is used as it stands.
std::string expanded(const std::string& path) { return paths::expandTilde(path).value_or(path); }

// A failed hook is logged and nothing more, so it can't make a connect or disconnect fail.
void runHook(const std::vector<std::string>& args, const std::string& failure) {
  if (auto st = extension::ExecuteExtension(args); !st) log::error(failure, st.error());
}

}  // namespace

// The result is where the port search begins, not necessarily the port used. Redshift shares the
// Postgres value because ConnectResource runs it through the Postgres proxy.
int64_t startPortFor(const std::string& technology) {
  if (technology == "postgres" || technology == "redshift") return 6432;
  if (technology == "mysql") return 4306;
  if (technology == "mongodb") return 27017;
  if (technology == "http") return 8090;
  return 0;
}

// A colon in the host marks it as IPv6: fd00::1 with port 8443 becomes [fd00::1]:8443, while
// db.local gives db.local:8443. Without the brackets the port could not be told from the address.
std::string remoteHostOf(const api::Connector& c) {
  std::string port = std::to_string(c.ListenerPort);
  if (c.Hostname.find(':') != std::string::npos) return "[" + c.Hostname + "]:" + port;
  return c.Hostname + ":" + port;
}

ConnectionManager::ConnectionManager(std::shared_ptr<api::ControlPlaneClient> apiClient,
                                     std::map<std::string, ProxyFactory> proxies, ClientConfigurators configurators)
    : api_(std::move(apiClient)), proxies_(std::move(proxies)), configurators_(std::move(configurators)) {}

// Ends the recorded connections with the manager, so their proxies are told to stop even if nobody
// disconnected them.
ConnectionManager::~ConnectionManager() { (void)DisconnectAll(); }

// Looks in table_ first and returns a copy, so the caller can use the record after the lock is
// gone. For Kubernetes it then asks the kubeconfig, which lets a context written before this
// manager existed count as connected although the table has no entry for it.
std::pair<ConnectedResource, bool> ConnectionManager::checkConnected(const api::Resource& r) {
  {
    std::lock_guard lock(tableMu_);
    if (auto it = table_.find(r.ID); it != table_.end()) return {it->second, true};
  }
  if (r.LinkedConnectors.empty()) return {{}, false};
  const auto& connector = r.LinkedConnectors.front();
  std::string hostPort = remoteHostOf(connector);
  Technology row = LookupTechnology(r.Technology);
  if (row.Name == "kubernetes" && configurators_.checkConfigured) {
    // The name is built as resource.host:port, the same form ConnectResource passes when it writes
    // the entry. The two must stay alike or existing contexts will not be found.
    auto state = configurators_.checkConfigured(expanded(row.ConfigPath), r.Name + "." + hostPort, r.Name);
    if (state && state->configured) {
      log::debug("Existing Kubernetes configuration found for " + r.Name);
      ConnectedResource rec;
      rec.Id = r.ID;
      rec.Name = r.Name;
      rec.TargetHost = hostPort;
      rec.Technology = row;
      rec.Port = connector.ListenerPort;
      rec.ConfigPath = row.ConfigPath;
      rec.IsCurrentContext = state->current;
      return {rec, true};
    }
  }
  return {{}, false};
}

// Merges what the control plane knows about a resource with the local connection state. A
// technology missing from the table is an error here, which ListResources and GetResource handle
// differently.
Result<Resource> ConnectionManager::apiResourceToIpcResource(const api::Resource& r) {
  auto it = Technologies().find(r.Technology);
  if (it == Technologies().end()) return fail("unknown technology");
  Resource out;
  out.ID = r.ID;
  out.Name = r.Name;
  out.DisplayName = r.Name;
  out.Hostname = r.Hostname;
  out.Provider = r.Provider;
  out.Technology = it->second;
  for (auto& c : r.LinkedConnectors) out.LinkedConnectors.push_back({c.ID, c.Name, c.Hostname, c.ListenerPort, c.ListenerID});
  auto [rec, connected] = checkConnected(r);
  if (connected) {
    out.IsConnected = true;
    out.LocalPort = rec.Port;
    out.LocalPath = rec.Path;
    out.ConfigPath = rec.ConfigPath;
    out.IsCurrentContext = rec.IsCurrentContext;
  }
  return out;
}

Result<ListResourcesResponse> ConnectionManager::ListResources(const ListResourcesRequest& req) {
  auto page = api_->ListResources(requestContext(), req.Cursor, req.Order, req.Limit);
  if (!page) return fail(page.error());
  ListResourcesResponse out;
  for (auto& r : page->Resources) {
    auto converted = apiResourceToIpcResource(r);
    if (!converted) {
      log::error("Error converting resource " + r.Name + " to IPC resource", converted.error());
      // One resource that can't be converted is left out and the rest of the page is kept. A page
      // may therefore hold fewer entries than the control plane sent, while the cursor still moves
      // on.
      continue;
    }
    out.Resources.push_back(std::move(*converted));
  }
  out.NextCursor = page->NextCursor;
  return out;
}

Result<Resource> ConnectionManager::GetResource(const std::string& name) {
  auto r = api_->GetResource(requestContext(), name);
  if (!r) return fail(r.error());
  auto converted = apiResourceToIpcResource(*r);
  if (!converted) log::error("Error converting resource " + r->Name + " to IPC resource", converted.error());
  return converted;
}

// Takes the request by reference because it also fills in an empty TLS config, which
// ConnectResource afterwards hands to the proxy. The path half of the result is empty in both
// successful cases.
Result<std::pair<std::string, int64_t>> ConnectionManager::getPathAndPort(ConnectResourceRequest& req,
                                                                          int64_t startPort) {
  if (req.TLSConfig.empty()) {
    if (auto tls = api_->GetServerTLSConfig(requestContext())) req.TLSConfig = *tls;
    log::info("TLS config is fetch from API : " + req.TLSConfig);
  }
  if (req.LocalPort != 0) {
    // A port the caller names is used exactly or refused, never replaced by a neighbour. The range
    // is checked before the cast to int, so 70000 is rejected without being probed.
    if (req.LocalPort < 0 || req.LocalPort > 65535 || !sidecars::IsPortOpen(static_cast<int>(req.LocalPort)))
      return fail("Port already in use");
    return std::pair<std::string, int64_t>{"", req.LocalPort};
  }
  // Takes the first free port at or above the start: with 6432 and 6433 in use, a Postgres connect
  // gets 6434. The port is probed but not reserved, which is why the caller must hold connectMu_
  // until the proxy has started.
  for (int64_t port = startPort; port <= 65535; ++port)
    if (sidecars::IsPortOpen(static_cast<int>(port))) return std::pair<std::string, int64_t>{"", port};
  return fail("no free local port");
}

Result<ConnectResourceReply> ConnectionManager::ConnectResource(ConnectResourceRequest req) {
  // Taken before tableMu_, which checkConnected and the final insert lock inside it. Code that
  // takes both must keep this order to avoid a deadlock.
  std::lock_guard serial(connectMu_);
  auto resource = api_->GetResource(requestContext(), req.ResourceName);
  if (!resource) return fail(resource.error());
  Technology row = LookupTechnology(resource->Technology);
  auto [existing, connected] = checkConnected(*resource);
  // An existing connection is answered from its record unless the technology allows reconnecting,
  // in which case the full connect below runs again.
  if (connected && !row.AllowReconnect) {
    ConnectResourceReply reply;
    reply.Port = existing.Port;
    reply.Path = existing.Path;
    reply.ConfigPath = existing.ConfigPath;
    reply.AlreadyConnected = true;
    return reply;
  }
  if (resource->LinkedConnectors.empty()) return fail("this resource isn't reachable by any active Connector");
  const api::Connector* connector = &resource->LinkedConnectors.front();
  // Without a requested name the first linked Connector is used. A name that matches none is an
  // error, with no fallback to the first.
  if (!req.ConnectorName.empty()) {
    connector = nullptr;
    for (auto& c : resource->LinkedConnectors)
      if (c.Name == req.ConnectorName) {
        connector = &c;
        break;
      }
    if (!connector) return fail("connector not found");
  }
  std::string remoteHost = remoteHostOf(*connector);

  ConnectedResource rec;
  rec.Id = resource->ID;
  rec.Name = resource->Name;
  rec.TargetHost = remoteHost;
  rec.Technology = row;
  rec.ConfigPath = row.ConfigPath;
  const std::string& tech = row.Name;
  if (tech == "postgres" || tech == "redshift" || tech == "mysql" || tech == "mongodb" || tech == "http") {
    auto pathPort = getPathAndPort(req, startPortFor(tech));
    if (!pathPort) return fail(pathPort.error());
    // Redshift has no factory key of its own and is looked up under postgres; the record and the
    // error text keep the real technology.
    std::string kind = tech == "redshift" ? "postgres" : tech;
    auto factory = proxies_.find(kind);
    if (factory == proxies_.end()) return fail("no local proxy for " + tech + " resources in this build");
    sidecars::SidecarRequest p{"localhost:" + std::to_string(pathPort->second), "tcp", remoteHost, req.TLSConfig,
                               req.DebugConfig, kind != "http" && kind != "mysql", req.ResourceName};
    auto sidecar = factory->second(p);
    if (!sidecar) return fail(sidecar.error());
    // Shared ownership is needed because records are copied out of the table: a copy held by a
    // disconnect keeps the proxy object alive after its entry is erased.
    std::shared_ptr<sidecars::Sidecar> running = std::move(*sidecar);
    (tech == "http" ? rec.SidecarUnix : rec.SidecarTcp) = running;
    rec.Port = pathPort->second;
  } else if (tech == "kubernetes") {
    // An unset configurator is reported as an ordinary error, since calling an empty std::function
    // would throw.
    if (!configurators_.configureResource) return fail("kubernetes resources are not supported in this build");
    if (auto st = configurators_.configureResource(expanded(row.ConfigPath), req.ResourceName + "." + remoteHost,
                                                   req.ResourceName);
        !st)
      return fail(st.error());
  } else if (tech == "ssh") {
    if (!configurators_.configureSsh) return fail("ssh resources are not supported in this build");
    if (auto st = configurators_.configureSsh(*resource, *connector, req); !st) return fail(st.error());
  } else if (tech == "s3") {
    return fail("can't connect to S3 resources; use `ombrix s3` instead");
  } else {
    return fail("unknown technology");
  }
  {
    std::lock_guard lock(tableMu_);
    // Reached after the proxy or configuration step has succeeded, so a failed connect adds no
    // entry. For SSH this entry is the sole sign of a connection, as checkConnected has no
    // configuration lookup for it.
    table_[resource->ID] = rec;
  }
  runHook({"-start-proxy", "127.0.0.1", std::to_string(rec.Port), resource->Hostname, std::to_string(resource->Port)},
          "Proxy not started for resource " + resource->Hostname + ":" + std::to_string(resource->Port));

  ConnectResourceReply reply;
  reply.Port = rec.Port;
  reply.ConfigPath = row.ConfigPath;
  reply.IsCurrentContext = tech == "kubernetes";
  // With an earlier connection, this point is reached just for technologies that allow
  // reconnecting, so both flags are true then and both false on a first connect.
  reply.AlreadyConnected = connected;
  reply.Reconnected = connected;
  return reply;
}

// Doesn't touch table_; callers remove the entry themselves. An empty result covers both records
// without a Kubernetes context and a failed removal, which is logged at debug level.
std::string ConnectionManager::stop(const ConnectedResource& rec) {
  if (rec.SidecarUnix) (void)rec.SidecarUnix->Stop();
  if (rec.SidecarTcp) (void)rec.SidecarTcp->Stop();
  if (!rec.ConfigPath.empty() && rec.Technology.Name == "kubernetes" && configurators_.unconfigureResource) {
    // Target host and resource name are passed separately here, unlike the joined name used when
    // configuring.
    auto ctx = configurators_.unconfigureResource(expanded(rec.ConfigPath), rec.TargetHost, rec.Name);
    if (!ctx) {
      log::debug("Error while disconnecting", {{"error", ctx.error().text()}});
      return "";
    }
    return *ctx;
  }
  return "";
}

Result<DisconnectResourceReply> ConnectionManager::DisconnectResource(const std::string& name) {
  // The caller gives a name but the table is keyed by ID, so a disconnect needs the control plane
  // to answer. DisconnectAll works from the table alone.
  auto resource = api_->GetResource(requestContext(), name);
  if (!resource) return fail(resource.error());
  auto [rec, connected] = checkConnected(*resource);
  if (!connected) return fail("Currently not connected to resource");
  runHook({"-stop-proxy", resource->Hostname, std::to_string(resource->Port)},
          "Proxy not stopped for resource " + resource->Hostname);
  log::debug("Disconnecting resource: " + resource->ID);
  {
    std::lock_guard lock(tableMu_);
    // For a Kubernetes context known just from the kubeconfig this erases nothing, and the stop
    // below still removes the context using the record checkConnected built.
    table_.erase(resource->ID);
  }
  std::string context = stop(rec);
  if (!context.empty()) log::debug("New current context: " + context);
  return DisconnectResourceReply{context};
}

Status ConnectionManager::DisconnectAll() {
  std::map<std::string, ConnectedResource> all;
  {
    std::lock_guard lock(tableMu_);
    // The swap empties the table in one step, so the proxies are stopped without the lock and two
    // concurrent calls can't both stop the same record.
    all.swap(table_);
  }
  for (auto& [id, rec] : all) {
    log::debug("Disconnecting resource: " + id);
    stop(rec);
  }
  // Runs once after the loop, even if the table was empty. Failures from single connections are
  // not passed up.
  runHook({"-stop-proxy", "", ""}, "Proxy not stopped");
  return {};
}

}  // namespace ombrix::agent::service
