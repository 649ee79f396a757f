#pragma once
// One MongoDB session: the proxy logs in to the Connector on the client's behalf inside
// the client's own handshake, then relays whole messages both ways untouched.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/mongodb/proxy/bson_doc.h"
#include "sidecars/mongodb/proxy/conn_stream.h"
#include "sidecars/mongodb/wire/message.h"
#include "sidecars/mongodb/wire/mongo_conn.h"
#include "sidecars/mongodb/wire/scram.h"

namespace ombrix::sidecars::mongodb {

// The mechanism the proxy asks the Connector for.
inline constexpr const char* kMechanism = "SCRAM-SHA-1";

struct SaslStartResult {
  std::int32_t conversationId = -1;
  bool explicitStartNeeded = false;
};

class Proxy {
 public:
  // quit tells whether the server is stopping; a stop also shuts both connections down.
  Proxy(std::shared_ptr<sidecars::Stream> frontendConn, std::shared_ptr<sidecars::Stream> backendConn,
        std::string username, std::string password, std::function<bool()> quit,
        std::size_t maxMessageLength = wire::kMaxMessageLength);

  // Authenticates, then relays until either side fails or the server stops.
  Status Run(bool linkedPortUseSmartRouting, const std::string& resourceName);

  // The steps, open for tests.
  Status handleAuth(bool linkedPortUseSmartRouting, const std::string& resourceName);
  Result<wire::Message> addSmartRoutingToMsg(wire::Message msg, const std::string& resourceName);
  Result<wire::Message> addSaslStartToMsg(wire::Message msg);
  Result<SaslStartResult> parseSaslStartResponse(const wire::Message& msg);
  Status parseSaslContinueResponse(const wire::Message& msg);
  Result<Bytes> createSaslStartDocument();
  Bytes CreateSaslContinueDocument(std::int32_t conversationId);
  Result<wire::Message> createMsg(const Bytes& document);

  wire::MongoConn frontend;
  wire::MongoConn backend;
  std::shared_ptr<sidecars::Stream> frontendConn, backendConn;
  std::optional<wire::ScramClient> saslClient;
  std::string username, password;
  std::function<bool()> quit;

 private:
  Proxy(std::shared_ptr<ConnStream> front, std::shared_ptr<ConnStream> back,
        std::shared_ptr<sidecars::Stream> frontendConn, std::shared_ptr<sidecars::Stream> backendConn,
        std::string username, std::string password, std::function<bool()> quit, std::size_t maxMessageLength);
  // The codec connections' streams, which the relay reads directly.
  std::shared_ptr<ConnStream> frontendStream_, backendStream_;
  std::size_t maxMessageLength_;
};

}  // namespace ombrix::sidecars::mongodb
