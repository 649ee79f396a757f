#include "sidecars/postgres/refusal.h"

#include <optional>

#include "core/log.h"
#include "sidecars/common/deadline.h"
#include "sidecars/postgres/codec/codec.h"
#include "sidecars/postgres/error_response.h"

namespace ombrix::sidecars::postgres {
namespace {

// How long a refused client may take to send its first messages, and to leave.
constexpr std::chrono::seconds kRefusalWait{1};

}  // namespace

asio::awaitable<void> refuse(AsyncStream& client, codec::AsyncMessageReader& in, StreamWriter& out,
                             std::string message, ClientWaits waits) {
  auto response = makeErrorResponse(message);
  if (!response) {
    log::error("Failed to make error response", response.error());
    co_return;
  }
  if (waits == ClientWaits::EncryptionAnswer) {
    out.Pending().push_back('N');
    if (!co_await out.Flush()) co_return;
  }
  if (waits != ClientWaits::StartupAnswer) {
    // A client that sends nothing gets the error once the wait is over.
    Deadline wait(client, kRefusalWait, Deadline::Then::Cancel);
    for (int i = waits == ClientWaits::EncryptionAnswer ? 1 : 0; i < 3; ++i) {
      auto body = co_await in.NextUntyped();
      if (!body) break;
      auto first = codec::decodeStartup(*body);
      if (!first) break;
      bool encryption = std::holds_alternative<codec::SSLRequest>(*first) ||
                        std::holds_alternative<codec::GSSEncRequest>(*first);
      if (!encryption) break;
      out.Pending().push_back('N');
      if (!co_await out.Flush()) break;
    }
  }
  out.Pending().append(*response);
  (void)co_await out.Flush();
  // Closing with unread input would reset the connection and could destroy the answer
  // before the client reads it: finish sending, then let the client close.
  client.CloseWrite();
  Deadline leave(client, kRefusalWait);
  char sink[4096];
  for (std::size_t total = 0; total < (1u << 16);) {
    auto n = co_await client.ReadSome(sink, sizeof sink);
    if (!n || *n == 0) break;
    total += *n;
  }
}

}  // namespace ombrix::sidecars::postgres
