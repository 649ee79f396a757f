#pragma once
// Pulls the user's short-lived access material from the control plane into the secret
// store and the SSH key file.
#include <chrono>
#include <memory>
#include <stop_token>

#include "core/error.h"
#include "credentials/roles.h"

namespace ombrix::credentials {

class CredentialFetcher {
 public:
  // Every control-plane call runs under `requestTimeout` and ends early on `stop`.
  CredentialFetcher(std::shared_ptr<CredentialSource> apiClient, std::shared_ptr<SecretStore> authClient,
                    std::chrono::steady_clock::duration requestTimeout, std::stop_token stop = {});

  // "db_username" then "db_password"; the previous values stay when the fetch fails.
  Status FetchAndStoreCredentials();
  // "ssh_key", then the key file; the file is not written when storing fails.
  Status FetchAndStoreSSHKeys(bool sandboxed);

 private:
  api::Context context() const;

  std::shared_ptr<CredentialSource> apiClient_;
  std::shared_ptr<SecretStore> authClient_;
  std::chrono::steady_clock::duration requestTimeout_;
  std::stop_token stop_;
};

// Sign-out's counterpart of the fetchers: the key file and what the AWS files hold for the
// profile "ombrix" go. Both are tried; the first failure is returned.
Status RemoveStoredFiles(bool sandboxed);

}  // namespace ombrix::credentials
