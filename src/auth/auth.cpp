/*
 * Keeps the sign-in state as named strings in one secret back end, either process memory or the
 * Secret Service. The specialised getters read through GetSecret and turn a stored but empty value
 * into an error of their own, so absent and empty give different texts. GetToken also compares the
 * expiry with the injected clock and calls Logout once it has passed, so merely reading the token
 * can erase the whole store.
 */
#include "auth/auth.h"

#include <cstdio>

#include "auth/memory_backend.h"
#include "auth/secret_service_backend.h"
#include "core/log.h"
#include "core/rfc3339.h"

namespace ombrix::auth {
namespace {

std::unique_ptr<SecretBackend> backendFor(const std::string& service, bool headless) {
  if (headless) return std::make_unique<MemoryBackend>();
  return std::make_unique<SecretServiceBackend>(service);
}

}  // namespace

// The service name is copied, not moved, because backendFor reads it in the same argument list,
// where the order of evaluation is unspecified.
Auth::Auth(std::string service, bool headless, Clock clock)
    : Auth(service, headless, backendFor(service, headless), std::move(clock)) {}

Auth::Auth(std::string service, bool headless, std::unique_ptr<SecretBackend> backend, Clock clock)
    : service_(std::move(service)),
      headless_(headless),
      backend_(std::move(backend)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

Result<std::string> Auth::GetSecret(Key key) { return backend_->get(key); }

Status Auth::SetSecret(Key key, std::string_view value) { return backend_->set(key, value); }

Status Auth::DeleteSecret(Key key) { return backend_->remove(key); }

Result<std::string> Auth::GetToken() {
  auto token = GetSecret(keys::Token);
  if (!token) return fail(token.error());
  if (token->empty()) return fail("token not found");

  auto expiresAt = GetSecret(keys::TokenExpiresAt);
  if (!expiresAt) return fail(expiresAt.error());
  if (expiresAt->empty()) return fail("token.expires_at not found");

  auto expiry = parseRfc3339(*expiresAt);
  // A malformed expiry is reported without signing out, so the stored values stay as they are.
  if (!expiry) return fail(expiry.error());
  // The comparison is strict, so a token is still valid at the exact instant of its expiry. The
  // result of Logout is dropped: the caller gets "token expired" either way.
  if (clock_() > *expiry) {
    (void)Logout();
    return fail("token expired");
  }
  return token;
}

Result<bool> Auth::IsUserLoggedIn() {
  auto token = GetToken();
  if (!token) return fail(token.error());
  // GetToken already rejects an empty token, so a signed-out user shows up as an error here and
  // not as false.
  return !token->empty();
}

Result<std::string> Auth::GetEmail() {
  auto email = GetSecret(keys::UserEmail);
  if (!email) return fail(email.error());
  if (email->empty()) return fail("email not found");
  return email;
}

Result<std::string> Auth::GetOrgId() {
  auto orgId = GetSecret(keys::UserOrgId);
  if (!orgId) return fail(orgId.error());
  if (orgId->empty()) return fail("org_id not found");
  return orgId;
}

Result<DatabaseCredentials> Auth::GetDatabaseCredentials() {
  auto username = GetSecret(keys::DBUsername);
  if (!username) return fail(username.error());
  auto password = GetSecret(keys::DBPassword);
  if (!password) return fail(password.error());
  // One text covers an empty user name and an empty password; an absent one has already returned
  // the back end's error.
  if (username->empty() || password->empty()) return fail("no credentials found");
  log::debug("Got credentials from keyring");
  return DatabaseCredentials{std::move(*username), std::move(*password)};
}

Result<std::vector<std::uint8_t>> Auth::GetSSHKey() {
  auto key = GetSecret(keys::SSHKey);
  if (!key) {
    log::error("Error in GetSSHKey", key.error());
    return fail(key.error());
  }
  if (key->empty()) return fail("no credentials found");
  log::debug("Got ssh key from keyring");
  return std::vector<std::uint8_t>(key->begin(), key->end());
}

Status Auth::SetUser(const ipc::User& user) {
  // Nothing is rolled back: if a later write fails, the values written before it remain.
  if (auto s = SetSecret(keys::UserID, user.ID); !s) return s;
  if (auto s = SetSecret(keys::UserEmail, user.Email); !s) return s;
  // The space is added unconditionally, so two empty names are stored as " ".
  if (auto s = SetSecret(keys::UserName, user.FirstName + " " + user.LastName); !s) return s;
  if (!user.OrgId.empty()) {
    if (auto s = SetSecret(keys::UserOrgId, user.OrgId); !s) return s;
  }
  return {};
}

Status Auth::Logout() {
  std::string failures;
  for (Key key : keys::All) {
    auto s = DeleteSecret(key);
    // A key that was never stored (an organisation id, a key not fetched yet) is gone already.
    if (s || s.error().text() == kSecretNotFound) continue;
    log::error("Failed to delete " + std::string(key) + " in logout", s.error());
    if (!failures.empty()) failures += "\n";
    failures += s.error().text();
  }
  if (!failures.empty()) return fail(failures);
  // Reached only when no deletion really failed, so a partial sign-out prints nothing.
  std::fputs("You are now logged out\n", stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace ombrix::auth
