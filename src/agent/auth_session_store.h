/*
 * Adapts the agent's shared auth object to the session-store interface by forwarding each call and
 * its result unchanged.
 */
#pragma once
// The secret store in the roles the control-plane client asks for.
#include <memory>

#include "api/session_store.h"
#include "auth/auth.h"

namespace ombrix::agent {

class AuthSessionStore final : public api::SessionStore {
 public:
  explicit AuthSessionStore(std::shared_ptr<auth::Auth> auth) : auth_(std::move(auth)) {}
  Result<std::string> GetToken() override { return auth_->GetToken(); }
  Status SetSecret(std::string_view key, std::string_view value) override { return auth_->SetSecret(key, value); }
  Status SetUser(const ipc::User& user) override { return auth_->SetUser(user); }
  Status Logout() override { return auth_->Logout(); }

 private:
  // Shared ownership keeps the auth object alive for as long as this adapter exists.
  std::shared_ptr<auth::Auth> auth_;
};

}  // namespace ombrix::agent
