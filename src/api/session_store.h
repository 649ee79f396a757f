#pragma once
// What the control-plane client needs from the secret store, by role.
#include <string>
#include <string_view>

#include "core/error.h"
#include "ipc/user.h"

namespace ombrix::api {

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // The sign-in token while it is valid; its errors ("secret not found in keyring",
  // "token expired", ...) reach callers unchanged.
  virtual Result<std::string> GetToken() = 0;
};

class SessionStore : public TokenSource {
 public:
  virtual Status SetSecret(std::string_view key, std::string_view value) = 0;
  virtual Status SetUser(const ipc::User& user) = 0;
  virtual Status Logout() = 0;
};

}  // namespace ombrix::api
