#pragma once
// What the device-trust key needs from the secret store.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace ombrix::device {

class SecretReader {
 public:
  virtual ~SecretReader() = default;
  virtual Result<std::string> GetSecret(std::string_view key) = 0;
};

class SecretWriter {
 public:
  virtual ~SecretWriter() = default;
  virtual Status SetSecret(std::string_view key, std::string_view value) = 0;
};

// Any store with GetSecret(key) and SetSecret(key, value), such as the agent's secret store.
template <class Store>
class SecretStoreRoles : public SecretReader, public SecretWriter {
 public:
  explicit SecretStoreRoles(std::shared_ptr<Store> store) : store_(std::move(store)) {}
  Result<std::string> GetSecret(std::string_view key) override { return store_->GetSecret(key); }
  Status SetSecret(std::string_view key, std::string_view value) override { return store_->SetSecret(key, value); }

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace ombrix::device
