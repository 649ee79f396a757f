// The control plane's answers as the Connect client reads them: status, content type and the
// protobuf body of every call the program makes, with the error translation of the request
// decorators, and Connect error bodies. First bytes: the call, the status, the content type.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "api/client.h"
#include "api/connect_client.h"
#include "api/transports.h"
#include "check.h"
#include "fuzz_input.h"

namespace {

using namespace ombrix;
using namespace ombrix::api;

// 200 is listed four times so that about one input in three gets a success status and its body is
// read as a normal answer.
constexpr std::array<long, 12> kStatuses = {200, 200, 200, 200, 400, 401, 403, 404, 429, 500, 503, 302};
constexpr std::array<const char*, 5> kContentTypes = {"application/proto", "application/proto; charset=utf-8",
                                                      "Application/PROTO ;x=y", "application/json", ""};

// The answer of the next call, whatever it asks.
struct ScriptedTransport : HttpTransport {
  // Stays in place until the next input replaces it, so a call that sends several requests gets
  // the same answer each time.
  Result<HttpResponse> answer;
  Result<HttpResponse> RoundTrip(const HttpRequest&) override { return answer; }
};

// Holds no state: the token is fixed and whatever is stored is dropped, so one input cannot
// influence the next through it.
struct Session : SessionStore {
  Result<std::string> GetToken() override { return std::string("token"); }
  Status SetSecret(std::string_view, std::string_view) override { return {}; }
  Status SetUser(const ipc::User&) override { return {}; }
  Status Logout() override { return {}; }
};

// Fixed, so a result does not depend on the network of the machine.
struct Online : NetworkProbe {
  bool Reachable() override { return true; }
};

struct Fixture {
  // Must stay declared before client: members are initialised in this order, and the client is
  // built from wire.
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>();
  ControlPlaneClient client;
  Fixture() : client(decorated(wire), false, std::make_shared<Session>(), config(wire)) {}

  static std::shared_ptr<HttpTransport> decorated(std::shared_ptr<ScriptedTransport> wire) {
    // The decorators sit on top of the same wire that the sign-in calls use directly, so one
    // scripted answer serves both paths.
    return std::make_shared<TokenTransport>(wire, "0.0.0", std::make_shared<Session>(), std::make_shared<Online>());
  }
  static ClientConfig config(std::shared_ptr<ScriptedTransport> wire) {
    ClientConfig c;
    // Nothing is contacted here, as the scripted transport answers without looking at the request.
    c.apiUrl = "http://127.0.0.1:9";
    c.webUrl = "http://127.0.0.1:9";
    c.authTransport = wire;  // sign-in calls go out undecorated
    return c;
  }
};

void call(const ControlPlaneClient& c, std::uint8_t pick) {
  auto ctx = Context::Background();
  // The modulus must match the number of cases, or a new call is never picked. Results are
  // discarded: here only a crash or a sanitizer report counts.
  switch (pick % 18) {
    case 0: (void)c.StartAuth(ctx); break;
    case 1: (void)c.ContinueAuth(ctx, "s"); break;
    case 2: (void)c.GetAuthStatus(ctx); break;
    case 3: (void)c.GetAuthenticatedUser(ctx); break;
    case 4: (void)c.GetDbToken(ctx); break;
    case 5: (void)c.GetSshKey(ctx); break;
    case 6: (void)c.GetDeviceTrustPrivateKey(ctx, "d"); break;
    case 7: (void)c.GetSidecarHostnameByName(ctx, "n"); break;
    case 8: (void)c.GetConnectorTLSCertCABundle(ctx); break;
    case 9: (void)c.GetServerTLSConfig(ctx); break;
    case 10: (void)c.ListMFAChallenges(ctx); break;
    case 11: (void)c.UpdateMFAChallengeToFailed(ctx, "c", "m"); break;
    case 12: {
      ombrix::policyengine::RequestPolicyEvaluationInput in;
      in.PolicyRuleType = "POLICY_RULE_TYPE_PRE";
      (void)c.Evaluate(ctx, in);
      break;
    }
    case 13: (void)c.ListResources(ctx, "", "asc", 100); break;
    case 14: (void)c.GetResource(ctx, "r"); break;
    case 15: (void)c.ListECSContainers(ctx, "r", "", ""); break;
    case 16: (void)c.ListConnectorS3Access(ctx, "b"); break;
    case 17: (void)c.ListConnectorS3AccessForAccount(ctx, "1", ""); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once and reused by every input; only the scripted answer changes between runs.
  static Fixture f;
  fuzz::FuzzInput in(data, size);
  // The order of these reads is the input format. Changing it gives saved inputs another meaning.
  std::uint8_t pick = in.byte();
  long status = kStatuses[in.byte() % kStatuses.size()];
  std::uint8_t typeChoice = in.byte();
  // Values 0 to 199 pick from the table, so 7 gives the third entry; 200 to 255 take the type from
  // the input itself, as a piece with its length in front.
  std::string contentType = typeChoice < kContentTypes.size() * 40 ? kContentTypes[typeChoice % kContentTypes.size()]
                                                                   : std::string(in.piece());
  std::string body(in.rest());
  // The same byte still picks the call: 0xf5 is 245, which leaves 11 modulo 18, and being odd it
  // gives the fixed lookup text. Even values use the body as the error text.
  if (pick >= 0xf0) {
    // A transport failure instead of an answer, the host lookup kind included.
    f.wire->answer = fail(pick & 1 ? "lookup 127.0.0.1: no such host" : body);
  } else {
    f.wire->answer = HttpResponse{status, {{"Content-Type", contentType}}, body};
  }
  call(f.client, pick);
  // Called directly for every input, also with status 200 or after a transport failure, so the
  // error parser sees each body whichever call was picked.
  auto err = connectErrorFromResponse(status, body);
  FUZZ_CHECK(!err.text().empty(), "a Connect error has a text");
  return 0;
}
