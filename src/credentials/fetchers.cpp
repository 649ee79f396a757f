#include "credentials/fetchers.h"

#include <utility>

#include "core/log.h"
#include "credentials/aws_files.h"
#include "credentials/ssh_key_file.h"

namespace ombrix::credentials {
namespace {

constexpr std::string_view kDbUsername = "db_username";
constexpr std::string_view kDbPassword = "db_password";
constexpr std::string_view kSshKey = "ssh_key";

std::unexpected<Error> logged(std::string_view message, const Error& e) {
  log::error(message, e);
  return std::unexpected(e);
}

}  // namespace

CredentialFetcher::CredentialFetcher(std::shared_ptr<CredentialSource> apiClient,
                                     std::shared_ptr<SecretStore> authClient,
                                     std::chrono::steady_clock::duration requestTimeout, std::stop_token stop)
    : apiClient_(std::move(apiClient)),
      authClient_(std::move(authClient)),
      requestTimeout_(requestTimeout),
      stop_(std::move(stop)) {}

api::Context CredentialFetcher::context() const {
  api::Context ctx = api::Context::WithTimeout(requestTimeout_);
  ctx.stop = stop_;
  return ctx;
}

Status CredentialFetcher::FetchAndStoreCredentials() {
  constexpr std::string_view kError = "Error in FetchAndStoreCredentials";
  auto token = apiClient_->GetDbToken(context());
  if (!token) return logged(kError, token.error());
  if (auto s = authClient_->SetSecret(kDbUsername, token->Username); !s) return logged(kError, s.error());
  if (auto s = authClient_->SetSecret(kDbPassword, token->Password); !s) return logged(kError, s.error());
  log::debug("Stored credentials in keyring");
  return {};
}

Status CredentialFetcher::FetchAndStoreSSHKeys(bool sandboxed) {
  constexpr std::string_view kError = "Error in FetchAndStoreSSHKeys";
  log::debug("Fetching ssh key from API");
  auto key = apiClient_->GetSshKey(context());
  if (!key) return logged(kError, key.error());
  log::debug("Got ssh key from API");
  if (auto s = authClient_->SetSecret(kSshKey, *key); !s) return logged(kError, s.error());
  log::debug("Saving ssh key to file");
  if (auto s = SaveSshPrivateKey(*key, sandboxed); !s) return logged(kError, s.error());
  log::debug("Stored ssh key in .ombrix folder");
  return {};
}

Status RemoveStoredFiles(bool sandboxed) {
  auto key = RemoveSshPrivateKey(sandboxed);
  auto aws = RemoveAwsProfile();
  return key ? aws : key;
}

}  // namespace ombrix::credentials
