#pragma once
// The proxy's SCRAM login to the Connector, carried inside the client's own handshake: the
// documents it adds or sends and how it reads the Connector's answers.
#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/scram_client.h"
#include "sidecars/mongodb/bson_doc.h"
#include "sidecars/mongodb/codec/message.h"

namespace ombrix::sidecars::mongodb {

// The mechanism the proxy asks the Connector for.
inline constexpr const char* kMechanism = "SCRAM-SHA-1";
inline constexpr const char* kNoPayload = "no payload found in the response";

struct SaslStartResult {
  std::int32_t conversationId = -1;
  bool explicitStartNeeded = false;
};

class ConnectorLogin {
 public:
  ConnectorLogin(std::string username, std::string password);
  ~ConnectorLogin();
  ConnectorLogin(ConnectorLogin&&) = default;
  ConnectorLogin& operator=(ConnectorLogin&&) = default;

  Result<codec::Message> addSmartRoutingToMsg(codec::Message msg, const std::string& resourceName);
  Result<codec::Message> addSaslStartToMsg(codec::Message msg);
  Result<SaslStartResult> parseSaslStartResponse(const codec::Message& msg);
  Status parseSaslContinueResponse(const codec::Message& msg);
  Result<Bytes> createSaslStartDocument();
  Bytes CreateSaslContinueDocument(std::int32_t conversationId);
  Result<codec::Message> createMsg(const Bytes& document);
  // The password is not needed once the login is over.
  void ForgetPassword();

  std::optional<ScramClient> saslClient;
  std::string username, password;
};

}  // namespace ombrix::sidecars::mongodb
