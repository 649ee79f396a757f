#pragma once
// One MongoDB session: the proxy logs in to the Connector on the client's behalf inside
// the client's own handshake, then relays whole messages both ways untouched.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/scram_client.h"
#include "sidecars/common/stream.h"
#include "sidecars/mongodb/bson_doc.h"
#include "sidecars/mongodb/conn_stream.h"
#include "sidecars/mongodb/codec/message.h"
#include "sidecars/mongodb/codec/mongo_conn.h"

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
        std::size_t maxMessageLength = codec::kMaxMessageLength);
  // front: the client's connection as the server has begun reading it (its first message).
  Proxy(std::shared_ptr<ConnStream> front, std::shared_ptr<sidecars::Stream> frontendConn,
        std::shared_ptr<sidecars::Stream> backendConn, std::string username, std::string password,
        std::function<bool()> quit, std::size_t maxMessageLength = codec::kMaxMessageLength);

  // Authenticates, then relays until either side fails or the server stops. first: the client's
  // first message when it was read before the Connector was dialed.
  Status Run(bool linkedPortUseSmartRouting, const std::string& resourceName,
             std::optional<codec::Message> first = std::nullopt);

  // The steps, open for tests.
  Status handleAuth(bool linkedPortUseSmartRouting, const std::string& resourceName,
                    std::optional<codec::Message> first = std::nullopt);
  Result<codec::Message> addSmartRoutingToMsg(codec::Message msg, const std::string& resourceName);
  Result<codec::Message> addSaslStartToMsg(codec::Message msg);
  Result<SaslStartResult> parseSaslStartResponse(const codec::Message& msg);
  Status parseSaslContinueResponse(const codec::Message& msg);
  Result<Bytes> createSaslStartDocument();
  Bytes CreateSaslContinueDocument(std::int32_t conversationId);
  Result<codec::Message> createMsg(const Bytes& document);

  codec::MongoConn frontend;
  codec::MongoConn backend;
  std::shared_ptr<sidecars::Stream> frontendConn, backendConn;
  std::optional<ScramClient> saslClient;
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
