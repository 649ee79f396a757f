#pragma once
// What the fetchers need from the control plane and the secret store, so the agent can hand
// in its own objects and tests their fakes.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "api/context.h"
#include "api/records.h"
#include "core/error.h"

namespace ombrix::credentials {

class CredentialSource {
 public:
  virtual ~CredentialSource() = default;
  virtual Result<api::DbToken> GetDbToken(const api::Context& ctx) = 0;
  virtual Result<std::string> GetSshKey(const api::Context& ctx) = 0;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual Status SetSecret(std::string_view key, std::string_view value) = 0;
  virtual Result<std::string> GetSecret(std::string_view key) = 0;
};

// Adapters for any object with the same operations (api::ControlPlaneClient, auth::Auth).
template <class T>
class CredentialSourceOf final : public CredentialSource {
 public:
  explicit CredentialSourceOf(std::shared_ptr<T> inner) : inner_(std::move(inner)) {}
  Result<api::DbToken> GetDbToken(const api::Context& ctx) override { return inner_->GetDbToken(ctx); }
  Result<std::string> GetSshKey(const api::Context& ctx) override { return inner_->GetSshKey(ctx); }

 private:
  std::shared_ptr<T> inner_;
};

template <class T>
class SecretStoreOf final : public SecretStore {
 public:
  explicit SecretStoreOf(std::shared_ptr<T> inner) : inner_(std::move(inner)) {}
  Status SetSecret(std::string_view key, std::string_view value) override {
    return inner_->SetSecret(std::string(key), std::string(value));
  }
  Result<std::string> GetSecret(std::string_view key) override {
    return inner_->GetSecret(std::string(key));
  }

 private:
  std::shared_ptr<T> inner_;
};

}  // namespace ombrix::credentials
