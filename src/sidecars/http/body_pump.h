#pragma once
// The request body relayed by a coroutine of its own on the session's loop, so the Connector's
// answer is read while the body still flows: an early answer (a refusal, a redirect) reaches
// the client as it is.
#include <utility>  // before Asio: its coroutine header needs std::exchange

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>

#include "sidecars/http/message_io.h"

namespace ombrix::sidecars::http {

class BodyPump {
 public:
  explicit BodyPump(const asio::any_io_executor& executor) : executor_(executor) {}

  // What body uses must stay until the pump is joined.
  void start(asio::awaitable<Relayed> body);
  bool started() const { return state_ != nullptr; }
  bool done() const { return state_ && state_->done; }
  // True when the body has ended, within at most `wait`. Only once started.
  asio::awaitable<bool> waitFor(std::chrono::milliseconds wait);
  // Until the body ends: something must end it (its streams, when nothing else does).
  asio::awaitable<void> join();
  const Relayed& result() const { return state_->result; }

 private:
  struct State {
    explicit State(const asio::any_io_executor& e) : ended(e) {}
    bool done = false;
    Relayed result;
    asio::steady_timer ended;  // cancelled when the body ends
  };
  asio::awaitable<bool> waitUntil(asio::steady_timer::time_point until);

  asio::any_io_executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace ombrix::sidecars::http
