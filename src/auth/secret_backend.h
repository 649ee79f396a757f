#pragma once
// Where the secrets of an Auth live. Implementations guard themselves.
#include <string>
#include <string_view>

#include "auth/keys.h"
#include "core/error.h"

namespace ombrix::auth {

inline constexpr std::string_view kSecretNotFound = "secret not found in keyring";

class SecretBackend {
 public:
  virtual ~SecretBackend() = default;
  // A missing key fails with kSecretNotFound.
  virtual Result<std::string> get(Key key) = 0;
  virtual Status set(Key key, std::string_view value) = 0;
  virtual Status remove(Key key) = 0;
};

}  // namespace ombrix::auth
