// The agent's local socket, both ends: the handshake, frames, headers and the records each
// method decodes. First byte: even, the agent reading a client; odd, a client reading the agent.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "api/policyengine/input.h"
#include "check.h"
#include "fuzz_input.h"
#include "ipc/framing.h"
#include "ipc/handshake.h"
#include "ipc/ipc_client.h"
#include "ipc/methods.h"
#include "ipc/registry.h"
#include "ipc/transport.h"
#include "ipc/types.h"
#include "scripted_ipc_client.h"
#include "socket_feed.h"

namespace {

using namespace ombrix;
using namespace ombrix::ipc;
using nlohmann::json;
using PolicyInput = ombrix::policyengine::RequestPolicyEvaluationInput;

// Far below the deployment's 64 MiB: the limit check is the same, the allocations stay small.
constexpr std::size_t kMaxFrame = 1 << 14;
constexpr int kMaxMessages = 32;

template <class Req, class Rep>
void echo(Registry& r, const Method<Req, Rep>& method) {
  (void)r.Register(Method<Req, Req>{method.Name}, [](const Req& v) -> Result<Req> { return v; });
}

// The argument records the agent's methods take, answered with themselves.
std::shared_ptr<Registry> agentMethods() {
  auto r = std::make_shared<Registry>();
  echo(*r, kGetAgent);
  echo(*r, kGetResource);
  echo(*r, kListResources);
  echo(*r, kConnectResource);
  echo(*r, kSetSecret);
  echo(*r, kSetUser);
  echo(*r, kListConnectorS3Access);
  echo(*r, kListConnectorS3AccessForAccount);
  // Decoded as the agent's handler decodes it.
  constexpr Method<PolicyInput, bool> kPolicyInput{kEvaluatePolicy.Name};
  (void)r->Register(kPolicyInput, [](const PolicyInput& in) -> Result<bool> {
    auto back = policyengine::inputFromJson(json::parse(policyengine::toJson(in).dump()));
    FUZZ_CHECK(back && *back == in, "a policy input survives its own JSON");
    return true;
  });
  return r;
}

// A message's two frames, header and body, as both ends read them.
std::optional<std::pair<std::string, std::string>> readMessage(Conn& conn) {
  auto head = readFrame(conn, kMaxFrame);
  if (!head) return std::nullopt;
  auto body = readFrame(conn, kMaxFrame);
  if (!body) return std::nullopt;
  return std::pair{std::move(*head), std::move(*body)};
}

// One encoded message back to its header and body, as the other end reads it.
void checkEncoded(const Result<std::string>& wire, const std::string& method, uint64_t seq, bool response) {
  if (!wire) return;
  fuzz::SocketFeed feed(*wire);
  Conn conn(feed.release());
  auto m = readMessage(conn);
  FUZZ_CHECK(m.has_value(), "an encoded message reads back as two frames");
  FUZZ_CHECK(parseJson(m->second).has_value(), "an encoded body is JSON");
  if (response) {
    auto h = decodeResponseHeader(m->first);
    FUZZ_CHECK(h && h->Method == method && h->Seq == seq, "a response header survives encoding");
  } else {
    auto h = decodeRequestHeader(m->first);
    FUZZ_CHECK(h && h->Method == method && h->Seq == seq, "a request header survives encoding");
  }
}

void agentSide(std::string_view bytes) {
  static const auto registry = agentMethods();
  fuzz::SocketFeed feed(bytes);
  Conn conn(feed.release());
  auto req = readHandshakeRequest(conn);
  if (!req) return;
  for (int i = 0; i < kMaxMessages; ++i) {
    auto m = readMessage(conn);
    if (!m) return;
    auto h = decodeRequestHeader(m->first);
    if (!h) return;
    auto arg = parseJson(m->second);
    Result<json> answer = arg ? registry->Dispatch(h->Method, *arg) : fail(arg.error().wrap("reading body"));
    ResponseHeader rh{h->Method, h->Seq, answer ? "" : answer.error().text()};
    checkEncoded(encodeResponse(rh, answer ? *answer : json(), kMaxFrame), rh.Method, rh.Seq, true);
    checkEncoded(encodeRequest(*h, arg ? *arg : json(), kMaxFrame), h->Method, h->Seq, false);
  }
}

// The agent's reply handed to one of the client's typed calls, picked by the sequence number.
void decodeReply(uint64_t pick, const json& reply) {
  auto rpc = std::make_shared<fuzz::ScriptedIpcClient>();
  for (auto m : kMethods) rpc->reply(std::string(kServicePrefix) + std::string(m), reply);
  Ipc ipc(rpc);
  switch (pick % 14) {
    case 0: (void)ipc.GetAgent(); break;
    case 1: (void)ipc.ListResources({}); break;
    case 2: (void)ipc.GetResource("r"); break;
    case 3: (void)ipc.ListECSContainers("r"); break;
    case 4: (void)ipc.ConnectResource({}); break;
    case 5: (void)ipc.DisconnectResource("r"); break;
    case 6: (void)ipc.EvaluatePolicy(json::object()); break;
    case 7: (void)ipc.GetCredentials(); break;
    case 8: (void)ipc.ContinueAuthRaw("s"); break;
    case 9: (void)ipc.CheckIfUserIsLoggedIn(); break;
    case 10: (void)ipc.ListConnectorS3Access({}); break;
    case 11: (void)ipc.GetOrgId(); break;
    case 12: (void)ipc.GetSecret("k"); break;
    case 13: (void)ipc.StartAuth(); break;
  }
}

void clientSide(std::string_view bytes) {
  fuzz::SocketFeed feed(bytes);
  Conn conn(feed.release());
  if (!performHTTPHandshake(conn)) return;
  for (int i = 0; i < kMaxMessages; ++i) {
    auto m = readMessage(conn);
    if (!m) return;
    auto h = decodeResponseHeader(m->first);
    if (!h) return;
    auto reply = parseJson(m->second);
    if (reply) decodeReply(h->Seq, *reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  bool client = in.byte() & 1;
  if (client) clientSide(in.rest());
  else agentSide(in.rest());
  return 0;
}
