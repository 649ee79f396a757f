#include "sidecars/mongodb/proxy.h"

#include "core/log.h"
#include "sidecars/common/both_ways.h"
#include "sidecars/common/deadline.h"
#include "sidecars/mongodb/relay.h"
#include "sidecars/mongodb/codec/decode.h"

namespace ombrix::sidecars::mongodb {

Proxy::Proxy(std::shared_ptr<AsyncStream> clientConn, std::function<bool()> quit, std::size_t maxMessageLength)
    : clientConn_(std::move(clientConn)),
      clientIn_(*clientConn_, maxMessageLength),
      clientOut_(*clientConn_),
      quit_(std::move(quit)),
      maxMessageLength_(maxMessageLength) {}

asio::awaitable<Result<codec::Message>> Proxy::ReadFirstMessage(std::chrono::milliseconds wait) {
  // One limit for the whole message: slow bytes cannot stretch it.
  Deadline firstMessage(*clientConn_, wait);
  co_return co_await readMessage(clientIn_);
}

asio::awaitable<Status> Proxy::Run(std::shared_ptr<AsyncStream> connectorConn, ConnectorLogin login,
                                   bool linkedPortUseSmartRouting, const std::string& resourceName,
                                   codec::Message first) {
  connectorConn_ = std::move(connectorConn);
  connectorIn_.emplace(*connectorConn_, maxMessageLength_);
  connectorOut_.emplace(*connectorConn_);
  login_.emplace(std::move(login));
  auto authenticated = co_await handleAuth(linkedPortUseSmartRouting, resourceName, std::move(first));
  // Not needed again in this session.
  login_->ForgetPassword();
  if (!authenticated) co_return authenticated;
  log::debug("Authenticated with remote server, relaying");
  // The first direction to end ends the other: closing both wakes the one still reading, remote side first.
  Status report = co_await bothWays(relayMessages(*connectorIn_, clientOut_), relayMessages(clientIn_, *connectorOut_),
                                    [this](const Status&) {
                                      connectorConn_->Close();
                                      clientConn_->Close();
                                    });
  // A stop closes the connections, which is what ended the relaying.
  if (quit_ && quit_()) {
    log::info("Quit");
    co_return Status{};
  }
  // Relaying ends only by a failure; a close between messages reads "EOF".
  co_return report ? Status(fail("EOF")) : report;
}

asio::awaitable<Status> Proxy::handleAuth(bool linkedPortUseSmartRouting, const std::string& resourceName,
                                          codec::Message first) {
  ConnectorLogin& login = *login_;
  codec::Message msg = std::move(first);
  if (linkedPortUseSmartRouting) {
    auto routed = login.addSmartRoutingToMsg(std::move(msg), resourceName);
    if (!routed) co_return fail(routed.error());
    msg = std::move(*routed);
  }
  auto withSasl = login.addSaslStartToMsg(std::move(msg));
  if (!withSasl) co_return fail(withSasl.error());
  auto reply = co_await askConnector(*withSasl);
  if (!reply) co_return fail(reply.error());
  auto started = login.parseSaslStartResponse(*reply);
  if (!started) co_return fail(started.error());
  // The reply answers the client's own handshake, so it goes back as the Connector sent it.
  if (auto st = co_await send(clientOut_, *reply); !st) co_return st;

  std::int32_t conversationId = started->conversationId;
  if (started->explicitStartNeeded) {
    auto doc = login.createSaslStartDocument();
    if (!doc) co_return fail(doc.error());
    auto start = login.createMsg(*doc);
    if (!start) co_return fail(start.error());
    auto startReply = co_await askConnector(*start);
    if (!startReply) co_return fail(startReply.error());
    auto explicitStarted = login.parseSaslStartResponse(*startReply);
    if (!explicitStarted) co_return fail(explicitStarted.error());
    // Asked once more for a start instead of being given the server's first message.
    if (explicitStarted->explicitStartNeeded) co_return fail(kNoPayload);
    conversationId = explicitStarted->conversationId;
  }

  auto next = login.createMsg(login.CreateSaslContinueDocument(conversationId));
  if (!next) co_return fail(next.error());
  auto final = co_await askConnector(*next);
  if (!final) co_return fail(final.error());
  co_return login.parseSaslContinueResponse(*final);
}

asio::awaitable<Result<codec::Message>> Proxy::readMessage(codec::AsyncMessageReader& from) {
  auto wm = co_await from.Next();
  if (!wm) co_return fail(wm.error());
  auto op = codec::Decode(*wm);
  if (!op) co_return fail(op.error());
  co_return codec::Message(Bytes(wm->begin(), wm->end()), std::move(*op));
}

asio::awaitable<Status> Proxy::send(StreamWriter& to, const codec::Message& msg) {
  to.Pending().append(reinterpret_cast<const char*>(msg.Wm.data()), msg.Wm.size());
  co_return co_await to.Flush();
}

asio::awaitable<Result<codec::Message>> Proxy::askConnector(const codec::Message& msg) {
  if (auto st = co_await send(*connectorOut_, msg); !st) co_return fail(st.error());
  co_return co_await readMessage(*connectorIn_);
}

}  // namespace ombrix::sidecars::mongodb
