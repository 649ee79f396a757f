// The MySQL server side the proxy shows to local clients: a whole session (handshake response,
// authentication, then commands, prepared statements and their parameters included) against
// the scripted handlers of the unit tests, and COM_STMT_EXECUTE parameter decoding on its own.
// First byte: bit 0 picks session or parameters; bit 1 the account's authentication plugin.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "mysql/fake_handlers.h"
#include "mysql/own_loop.h"
#include "sidecars/mysql/codec/packets.h"
#include "sidecars/mysql/server_conn.h"
#include "sidecars/mysql/codec/stmt_params.h"
#include "socket_feed.h"

namespace {

using namespace ombrix;
using namespace ombrix::sidecars::mysql;

constexpr int kMaxCommands = 64;

void session(std::string_view input, bool nativePassword) {
  testing::FakeState state;  // empty password: an empty answer authenticates
  state.plugin = nativePassword ? kNativePassword : kCachingSha2Password;
  testing::FakeAuth auth(state);
  testing::FakeCommands commands(state);
  ServerConfig config;
  fuzz::SocketFeed feed(input);
  testing::OwnLoopSession serve = [&](std::shared_ptr<sidecars::AsyncStream> s) -> boost::asio::awaitable<void> {
    auto conn = co_await ServerConn::Create(std::move(s), config, auth, commands, 7);
    feed.drain();
    if (!conn) co_return;
    for (int i = 0; i < kMaxCommands; ++i) {
      auto st = co_await (*conn)->HandleCommand();
      feed.drain();
      if (!st) co_return;
    }
  };
  testing::runOnOwnLoop(feed.release(), serve);
}

// Decoded parameters are sent back as a binary and a text row typed by their declarations.
void parameters(fuzz::FuzzInput& in) {
  std::uint16_t count = in.byte();
  std::vector<std::uint16_t> bound;
  if (in.byte() & 1) {  // types bound by an earlier execute
    for (std::uint16_t i = 0; i < count; ++i) bound.push_back(in.u16());
  }
  std::map<std::uint16_t, std::string> longData;
  if (std::uint8_t n = in.byte(); n < count && (n & 1)) longData[n] = std::string(in.piece());
  auto params = decodeExecuteParams(in.rest(), count, bound, longData);
  if (!params) return;
  std::vector<Column> columns;
  Row row;
  for (const auto& p : *params) {
    Column c;
    c.type = p.type;
    c.flags = p.isUnsigned ? FLAG_UNSIGNED : 0;
    c.decimals = static_cast<std::uint8_t>(p.type % 8);
    columns.push_back(c);
    row.push_back(p.value);
  }
  (void)encodeBinaryRow(row, columns);
  (void)encodeTextRow(row, columns);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t mode = in.byte();
  if (mode & 1) parameters(in);
  else session(in.rest(), mode & 2);
  return 0;
}
