/*
 * Brings the agent up, keeps it running and takes it down on a signal or a tray quit. Start first
 * gets the control-plane client from getApiClient, since the workers, the poller and the socket
 * service all share it along with the secret store. A failure there is the one error handed back
 * to the caller; after it, Start ends the process through endProcess instead of returning. A clean
 * end goes in a fixed order: onExit disconnects the resources, telemetry is closed, then the
 * process ends.
 */
#include "agent/agent.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "agent/auth_session_store.h"
#include "agent/device_client.h"
#include "agent/mfa_poller.h"
#include "core/request_timeout.h"
#include "agent/sidecar_factories.h"
#include "agent/tray/tray.h"
#include "agent/telemetry.h"
#include "agent/update.h"
#include "agent/workers.h"
#include "api/curl_transport.h"
#include "core/allocator.h"
#include "core/descriptor_limit.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/signals.h"
#include "credentials/aws_files.h"
#include "credentials/fetchers.h"
#include "credentials/roles.h"
#include "agent/service/server.h"
#include "nativemessaging/manifest.h"

namespace ombrix::agent {
namespace {

// Ends the process: background threads are not stopped one by one.
[[noreturn]] void endProcess(int status) {
  // _Exit runs no destructors or atexit handlers, so Start's threads are not joined, and buffered
  // output could be lost without these two flushes.
  std::cout.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

void onExit(service::Server& server) {
  // A signal and a tray quit can meet: the second waits for the first and adds nothing.
  static std::once_flag once;
  // The waiting matters because the callers go on to end the process, which would cut off a
  // DisconnectAll still under way. An error is only logged, so it cannot keep the agent from
  // ending.
  std::call_once(once, [&] {
    log::debug("Received signal, exiting");
    if (auto st = server.DisconnectAll(); !st) log::error("Error disconnecting all resources", st.error());
  });
}

// One round of the AWS worker: credentials first, then config, stopping at the first failure. A
// failed credentials lookup is logged only at debug level, as being signed out, but is still
// returned, so the round counts as failed.
Status awsFilesRound(auth::Auth& auth) {
  auto creds = auth.GetDatabaseCredentials();
  if (!creds) {
    log::debug("user not logged in -- fetchAWSCredentials");
    return fail(creds.error());
  }
  if (auto st = credentials::LoadAndSaveCredentials(creds->Username, creds->Password); !st) {
    log::error("Failed to write AWS credentials", st.error());
    return st;
  }
  if (auto st = credentials::LoadAndSaveConfig(); !st) {
    log::error("Failed to write AWS config", st.error());
    return st;
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<api::ControlPlaneClient>> getApiClient(std::shared_ptr<auth::Auth> auth, const std::string&) {
  auto store = std::make_shared<AuthSessionStore>(auth);
  const char* key = std::getenv("OMBRIX_API_KEY");
  // A variable that is set but empty counts as no key.
  std::string apiKey = key ? key : "";
  auto client = std::make_shared<api::ControlPlaneClient>(api::newClient(store, apiKey));
  // Without a key no user is looked up here, so being signed out does not stop the agent from
  // starting.
  if (apiKey.empty()) return client;
  // Bounded like every other call: a control plane that never answers must not hold the start.
  auto user = client->GetAuthenticatedUser(api::Context::WithTimeout(RequestTimeout()));
  if (!user) {
    std::cerr << "Failed to get authenticated user. Please ensure your API key is valid. " << user.error().text()
              << std::endl;
    return fail("failed to get authenticated user: " + user.error().text());
  }
  ipc::User u{user->id(), user->org_id(), user->first_name(), user->last_name(), user->email()};
  // With a key, the start also fails if its user cannot be stored.
  if (auto st = auth->SetUser(u); !st) return fail(st.error());
  return client;
}

Status Start(const std::string& serviceName, const std::string& version, bool isSandboxed, bool headless) {
  allocator::LimitArenas();  // every proxy session is a thread
  RaiseDescriptorLimit();
  signals::catchTermination();
  auto telemetry = std::make_shared<Telemetry>(Telemetry::New(version));
  auto auth = std::make_shared<auth::Auth>(serviceName, headless);
  auto apiClient = getApiClient(auth, version);
  // Start has launched none of its own threads yet, so it can still simply return.
  if (!apiClient) return fail(apiClient.error());
  auto api = *apiClient;

  auto update = std::make_shared<Update>(version, versionFileUrl(settings().assetsUrl),
                                         std::make_shared<api::CurlTransport>());
  std::jthread versionCheck([update](std::stop_token st) { update->BackgroundVersionCheck(st); });

  auto credClient = std::make_shared<credentials::CredentialFetcher>(
      std::make_shared<credentials::CredentialSourceOf<api::ControlPlaneClient>>(api),
      std::make_shared<credentials::SecretStoreOf<auth::Auth>>(auth), RequestTimeout());

  auto deviceClient = newDeviceInfoClient(api, auth);
  // Each entry joins one round of work to its log texts, level and interval. The lambdas hold
  // their own shared_ptr copies, which keep the clients alive for the threads.
  std::vector<Worker> workers = {
      {"Starting credentials fetcher", [credClient] { return credClient->FetchAndStoreCredentials(); },
       log::Level::Info, "Fetched credentials", kCredentialsInterval},
      {"Starting device trust private key fetcher",
       [deviceClient] { return deviceClient->FetchAndStoreDeviceTrustPrivateKey(); }, log::Level::Debug,
       "Fetched device trust private key", kDeviceKeyInterval},
      {"Starting SSH key fetcher", [credClient, isSandboxed] { return credClient->FetchAndStoreSSHKeys(isSandboxed); },
       log::Level::Info, "Fetched SSH key", kSshKeyInterval},
      {"Starting aws credentials fetcher", [auth] { return awsFilesRound(*auth); }, log::Level::Debug,
       "Set AWS credentials", kAwsFilesInterval, ""},
  };
  std::vector<std::jthread> threads;
  // w is captured by value, so each thread has its own copy of the worker.
  for (auto& w : workers) threads.emplace_back([w](std::stop_token st) { runWorker(w, st); });
  auto tokens = std::make_shared<AuthSessionStore>(auth);
  // The captured pointers keep the client and the store alive for as long as run is going.
  threads.emplace_back([api, tokens](std::stop_token st) { MfaPoller(*api, *tokens).run(st); });

  nativemessaging::WriteNativeMessagingManifest();

  service::ServerDeps deps;
  deps.apiClient = api;
  deps.authClient = auth;
  deps.credClient = credClient;
  deps.telemetry = telemetry;
  deps.updateService = update;
  deps.version = version;
  deps.isSandboxed = isSandboxed;
  deps.headless = headless;
  deps.usingApiKey = api->IsUsingApiKey();
  deps.proxies = sidecarFactories({auth, deviceClient});
  // deps is moved from here, so every field must be set above this line.
  auto server = service::Server::New(std::move(deps));
  if (!server) {
    log::error("Error starting RPC server", server.error());
    // Returning here would destroy the jthreads, which asks them to stop and then waits for each;
    // ending the process avoids that wait.
    endProcess(1);
  }
  std::shared_ptr<service::Server> srv = *server;
  // Set before the thread below calls StartRpcServer, so the handler is in place by then.
  if (!headless) srv->SetQuitHandler([] { tray::Quit(); });
  threads.emplace_back([srv, isSandboxed] { (void)srv->StartRpcServer(isSandboxed); });

  if (!headless) {
    // Signals are waited for beside the tray; whichever comes first ends the agent.
    std::thread([srv, telemetry] {
      signals::waitTermination();
      // Resources are disconnected while telemetry is still open. Close is called explicitly
      // because endProcess runs no destructors.
      onExit(*srv);
      telemetry->Close();
      endProcess(0);
    }).detach();
    // Holds the calling thread until the tray ends. The disconnecting is passed in as a callback,
    // and onExit's once-only guard covers a signal arriving at the same time.
    tray::Run({auth, api, update, version, isSandboxed, [srv] { return srv->LoggedIn(); }}, [srv] { onExit(*srv); });
    telemetry->Close();
    endProcess(0);
  }

  signals::waitTermination();
  // With no tray, this thread waits for the signal itself and ends in the same order.
  onExit(*srv);
  telemetry->Close();
  endProcess(0);
}

}  // namespace ombrix::agent
