#pragma once
// One MongoDB session, a coroutine on the client's event loop: the client's first message,
// then the proxy's login to the Connector on the client's behalf inside the client's own
// handshake, then whole messages relayed both ways untouched, one coroutine per direction.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/async_stream.h"
#include "sidecars/common/stream_writer.h"
#include "sidecars/mongodb/connector_login.h"
#include "sidecars/mongodb/codec/async_message_reader.h"
#include "sidecars/mongodb/codec/message.h"

namespace ombrix::sidecars::mongodb {

class Proxy {
 public:
  // quit tells whether the server is stopping; a stop also closes both connections.
  Proxy(std::shared_ptr<AsyncStream> clientConn, std::function<bool()> quit,
        std::size_t maxMessageLength = codec::kMaxMessageLength);

  // The client's whole first message, within `wait`.
  asio::awaitable<Result<codec::Message>> ReadFirstMessage(std::chrono::milliseconds wait);

  // Logs in over connectorConn with the data-store credentials, then relays until either side
  // fails or the server stops.
  asio::awaitable<Status> Run(std::shared_ptr<AsyncStream> connectorConn, ConnectorLogin login,
                              bool linkedPortUseSmartRouting, const std::string& resourceName, codec::Message first);

 private:
  asio::awaitable<Status> handleAuth(bool linkedPortUseSmartRouting, const std::string& resourceName,
                                     codec::Message first);
  asio::awaitable<Result<codec::Message>> readMessage(codec::AsyncMessageReader& from);
  asio::awaitable<Status> send(StreamWriter& to, const codec::Message& msg);
  // Writes to the Connector and reads its answer.
  asio::awaitable<Result<codec::Message>> askConnector(const codec::Message& msg);

  std::shared_ptr<AsyncStream> clientConn_;
  codec::AsyncMessageReader clientIn_;
  StreamWriter clientOut_;
  std::shared_ptr<AsyncStream> connectorConn_;
  std::optional<codec::AsyncMessageReader> connectorIn_;
  std::optional<StreamWriter> connectorOut_;
  std::optional<ConnectorLogin> login_;
  std::function<bool()> quit_;
  std::size_t maxMessageLength_;
};

}  // namespace ombrix::sidecars::mongodb
