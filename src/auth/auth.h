#pragma once
// The agent's one store for the sign-in state and the short-lived secrets.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "auth/keys.h"
#include "auth/secret_backend.h"
#include "core/error.h"
#include "ipc/user.h"

namespace ombrix::auth {

struct DatabaseCredentials {
  std::string Username, Password;
};

class Auth {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // headless: secrets live in this process only; otherwise in the Secret Service
  // under "<service>:<key>". An empty clock means the system clock.
  Auth(std::string service, bool headless, Clock clock = {});
  // Any back end (tests, tools).
  Auth(std::string service, bool headless, std::unique_ptr<SecretBackend> backend, Clock clock = {});

  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  const std::string& service() const { return service_; }
  bool headless() const { return headless_; }

  // All callable from any thread.
  Result<std::string> GetSecret(Key key);
  Status SetSecret(Key key, std::string_view value);
  Status DeleteSecret(Key key);
  // The token while its expiry has not passed; signs out on expiry ("token expired").
  Result<std::string> GetToken();
  Result<bool> IsUserLoggedIn();
  Result<std::string> GetEmail();
  Result<std::string> GetOrgId();
  Result<DatabaseCredentials> GetDatabaseCredentials();
  Result<std::vector<std::uint8_t>> GetSSHKey();
  // Stops at the first failing write; an empty OrgId keeps the stored one.
  Status SetUser(const ipc::User& user);
  // Attempts every deletion; a key already absent counts as deleted, other failures are
  // joined one per line in key order.
  Status Logout();

 private:
  std::string service_;
  bool headless_;
  std::unique_ptr<SecretBackend> backend_;
  Clock clock_;
};

}  // namespace ombrix::auth
