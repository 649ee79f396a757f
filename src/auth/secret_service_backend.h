#pragma once
// Secrets kept by the desktop's Secret Service (libsecret), so they survive restarts.
// One item per key: label "<service>:<key>", attributes target = label, username = key.
#include <cstddef>
#include <string>

#include "auth/secret_backend.h"

namespace ombrix::auth {

inline constexpr std::size_t kMaxSecretBytes = 2560;
inline constexpr std::size_t kMaxServiceBytes = 512;  // exclusive
inline constexpr std::string_view kSecretTooBig = "data passed to Set was too big";
// Schema name recorded with every item; lookups match it too.
inline constexpr const char* kSecretSchemaName = "com.ombrix.Credential";

class SecretServiceBackend : public SecretBackend {
 public:
  explicit SecretServiceBackend(std::string service);

  Result<std::string> get(Key key) override;
  Status set(Key key, std::string_view value) override;
  // An absent key fails with kSecretNotFound.
  Status remove(Key key) override;

 private:
  std::string label(Key key) const;

  std::string service_;
};

}  // namespace ombrix::auth
