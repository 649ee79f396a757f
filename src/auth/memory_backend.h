#pragma once
// Secrets held only in this process (headless agents); gone when it ends.
#include <map>
#include <shared_mutex>

#include "auth/secret_backend.h"

namespace ombrix::auth {

class MemoryBackend : public SecretBackend {
 public:
  Result<std::string> get(Key key) override;
  // Never fails; no size limits.
  Status set(Key key, std::string_view value) override;
  // Removing an absent key is no error.
  Status remove(Key key) override;

 private:
  std::shared_mutex mtx_;
  std::map<std::string, std::string, std::less<>> secrets_;
};

}  // namespace ombrix::auth
