#pragma once
// The client connection to the Connector: our own sign-in (greeting, TLS, handshake response,
// authentication), after which the connection carries the local client's commands as they are.
#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "sidecars/common/sidecar.h"
#include "sidecars/common/stream.h"

namespace ombrix::sidecars::mysql {

// The only authentication plugins the Connector may ask for: a Connector must never get the
// password itself from a plugin that asks for it in the clear.
inline constexpr const char* kAllowedAuthPlugins = "mysql_native_password,caching_sha2_password";

struct BackendOptions {
  std::string host;  // without brackets
  unsigned port = 3306;
  std::string user, password, database;
  TlsMode tls = TlsMode::Verify;
  // As agreed with the local client: the Connector is asked for the same, so its packets suit it.
  std::uint32_t clientFlags = 0;
};

class Backend {
 public:
  static Result<std::unique_ptr<Backend>> Connect(const BackendOptions& options);

  const std::shared_ptr<Stream>& stream() const { return stream_; }
  // As agreed with the Connector.
  std::uint32_t capabilities() const { return capabilities_; }
  // The server status of the OK that ended the sign-in.
  std::uint16_t status() const { return status_; }
  // From any thread: breaks the connection so a pending read or write returns at once.
  void Interrupt() { stream_->Shutdown(); }

 private:
  explicit Backend(std::shared_ptr<Stream> s) : stream_(std::move(s)) {}
  std::shared_ptr<Stream> stream_;
  std::uint32_t capabilities_ = 0;
  std::uint16_t status_ = 0;
};

}  // namespace ombrix::sidecars::mysql
