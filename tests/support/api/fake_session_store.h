/*
 * Keeps secrets in a map behind the SessionStore interface, with counters, a write log and
 * settable errors for tests. The overrides lock the mutex themselves; a test touching the public
 * fields while other threads use the store must lock it too.
 */
#pragma once
// An in-memory secret store for tests of the client.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/session_store.h"

namespace ombrix::api::testing {

class FakeSessionStore : public SessionStore {
 public:
  Result<std::string> GetToken() override {
    std::lock_guard lock(mu);
    // Counted first, so failed reads count as well.
    ++tokenReads;
    if (!tokenError.empty()) return fail(tokenError);
    auto it = secrets.find("token");
    if (it == secrets.end()) return fail("secret not found in keyring");
    return it->second;
  }
  Status SetSecret(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu);
    // Logged even when the write is refused: the key then appears here while secrets stays
    // unchanged.
    writes.emplace_back(key);
    if (!setSecretError.empty()) return fail(setSecretError);
    secrets[std::string(key)] = std::string(value);
    return {};
  }
  Status SetUser(const ipc::User& u) override {
    std::lock_guard lock(mu);
    writes.emplace_back("user");
    user = u;
    return {};
  }
  Status Logout() override {
    std::lock_guard lock(mu);
    // Drops the secrets only; user and the write log remain.
    secrets.clear();
    ++logouts;
    return {};
  }

  std::mutex mu;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> writes;
  ipc::User user;
  std::string tokenError;
  std::string setSecretError;
  int tokenReads = 0;
  int logouts = 0;
};

}  // namespace ombrix::api::testing
