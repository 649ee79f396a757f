/*
 * Runs the host over a pair of pipes with a scripted agent behind it and checks the replies, the
 * calls made and the final status. serve writes the whole framed input, closes that end so that
 * Serve meets the end of input, and only afterwards reads and splits the output. Nothing runs in
 * parallel, so the input and the replies must each fit in a pipe's buffer or the test would block.
 * The caller check is tested directly, without pipes.
 */
#include "nativemessaging/host.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

namespace ombrix::nativemessaging {
namespace {

// The agent as the host sees it: canned replies by method, every call recorded.
class FakeAgent : public ipc::Caller {
 public:
  // A stored error makes that call fail with the same error. A method with no entry fails as well,
  // so a test lists the answers it relies on.
  std::map<std::string, Result<nlohmann::json>> answers;
  std::vector<std::string> calls;
  Status Call(const std::string& method, const nlohmann::json&, nlohmann::json& reply) override {
    // Recorded before the lookup, so failed calls are counted too.
    calls.push_back(method);
    auto it = answers.find(method);
    if (it == answers.end()) return fail("unexpected call " + method);
    if (!it->second) return fail(it->second.error());
    reply = *it->second;
    return {};
  }
};

std::string frame(std::string_view body) {
  auto n = static_cast<uint32_t>(body.size());
  // Little-endian length first: a 13-byte body gets the prefix 0D 00 00 00. Each cast keeps just
  // the low eight bits of the shifted value.
  std::string out{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)};
  return out + std::string(body);
}

// status is what Serve returned, raw the reply bytes as written, and replies those same bytes
// split and parsed.
struct Run {
  Status status;
  std::vector<nlohmann::ordered_json> replies;
  std::string raw;
};

Run serve(std::shared_ptr<FakeAgent> agent, const std::string& input, PresenceCheck::Prompt prompt = nullptr) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  // A null prompt selects the platform's own, which always fails. The PresenceCheck is new for
  // each run, so no grace period carries over from one to the next.
  PresenceCheck presence(prompt ? prompt : PresenceCheck::platformPrompt);
  Host host(ipc::Ipc(agent), in[0], out[1], presence);
  Run r{host.Serve(), {}, {}};
  // The read loop below ends only once no write end of this pipe is open.
  close(out[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.raw.append(buf, static_cast<size_t>(n));
  close(in[0]);
  close(out[0]);
  for (size_t pos = 0; pos + 4 <= r.raw.size();) {
    uint32_t len = readMessageLength(reinterpret_cast<const unsigned char*>(r.raw.data() + pos));
    // ordered_json keeps the keys as they were sent, so comparing dump() output also checks their
    // order.
    r.replies.push_back(nlohmann::ordered_json::parse(r.raw.substr(pos + 4, len)));
    pos += 4 + len;
  }
  return r;
}

TEST(NativeMessaging, QueriesAndReplyShape) {
  auto agent = std::make_shared<FakeAgent>();
  agent->answers["Ipc.CheckIfUserIsLoggedIn"] = nlohmann::json(false);
  agent->answers["Ipc.StartAuth"] = nlohmann::json{{"SessionID", "s-1"}, {"Token", "ABCD-EFGH"}};
  // An empty object is enough here, because the email in the "auth" reply comes from the GetEmail
  // call that follows.
  agent->answers["Ipc.ContinueAuth"] = nlohmann::json::object();
  agent->answers["Ipc.GetEmail"] = nlohmann::json{{"Email", "a@b.c"}};
  // Two requests in one write, plus one the host does not know.
  auto r = serve(agent, frame(R"({"query":"popup"})") + frame(R"({"query":"auth","session_id":"s-1","extra":1})") +
                            frame(R"({"query":"ping"})"));
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.replies.size(), 3u);
  EXPECT_EQ(r.replies[0].dump(),
            R"({"query":"popup","email":"","username":"","token":"ABCD-EFGH","session_id":"s-1","url":""})");
  EXPECT_EQ(r.replies[1]["email"], "a@b.c");
  EXPECT_EQ(r.replies[2].dump(), R"({"query":"ping","email":"","username":"","token":"","session_id":"","url":""})");
}

TEST(NativeMessaging, TokenNeverCarriesAPasswordHere) {
  auto agent = std::make_shared<FakeAgent>();
  agent->answers["Ipc.CheckIfUserIsLoggedIn"] = nlohmann::json(true);
  agent->answers["Ipc.GetCredentials"] = nlohmann::json{{"Username", "u"}, {"Password", "secret"}};
  auto r = serve(agent, frame(R"({"query":"token"})"));
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0]["token"], "");
  EXPECT_EQ(r.replies[0]["username"], "");
  // The presence check comes before the credentials call, so a refusal must leave GetCredentials
  // uncalled, not just its result unused.
  EXPECT_EQ(std::count(agent->calls.begin(), agent->calls.end(), "Ipc.GetCredentials"), 0);
  // Where a presence check exists and passes, the credentials go out.
  auto withPrompt = serve(agent, frame(R"({"query":"token"})"), [](const std::string&) -> Status { return {}; });
  EXPECT_EQ(withPrompt.replies[0]["token"], "secret");
}

TEST(NativeMessaging, SnowflakeLookupNeverFails) {
  auto agent = std::make_shared<FakeAgent>();
  agent->answers["Ipc.CheckIfUserIsLoggedIn"] = nlohmann::json(true);
  ipc::ListResourcesResponse page;
  ipc::Resource pg, sf, sf2;
  pg.Technology.Name = "postgres";
  pg.LinkedSidecars.push_back({"1", "n", "pg-sidecar", 0, ""});
  sf.Technology.Name = "snowflake";
  sf2.Technology.Name = "snowflake";
  sf2.LinkedSidecars.push_back({"2", "n", "sf-sidecar", 0, ""});
  // pg comes first and has a sidecar, but its technology does not match. sf2 is then the first
  // snowflake entry, so its hostname is expected.
  page.Resources = {pg, sf2, sf};
  agent->answers["Ipc.ListResources"] = nlohmann::json(page);
  auto r = serve(agent, frame(R"({"query":"snowflake"})"));
  EXPECT_EQ(r.replies[0]["url"], "sf-sidecar");
  page.Resources = {pg, sf, sf2};  // the first snowflake resource has no sidecar
  agent->answers["Ipc.ListResources"] = nlohmann::json(page);
  EXPECT_EQ(serve(agent, frame(R"({"query":"snowflake"})")).replies[0]["url"], "");
  // Even a listing error yields a reply, so replies[0] exists and only its url is empty.
  agent->answers["Ipc.ListResources"] = Result<nlohmann::json>(fail("boom"));
  EXPECT_EQ(serve(agent, frame(R"({"query":"snowflake"})")).replies[0]["url"], "");
}

TEST(NativeMessaging, BadInput) {
  auto agent = std::make_shared<FakeAgent>();
  // "popup" depends on this answer and so fails. The "x" query makes no agent call and is still
  // answered.
  agent->answers["Ipc.CheckIfUserIsLoggedIn"] = Result<nlohmann::json>(fail("RPC client unavailable"));
  // Failed requests get no reply and the host goes on.
  auto r = serve(agent, frame("not json") + frame("[1,2]") + frame(R"({"query":"popup"})") +
                            frame(R"({"query":"x"})"));
  ASSERT_TRUE(r.status);
  ASSERT_EQ(r.replies.size(), 1u);
  EXPECT_EQ(r.replies[0]["query"], "x");

  // {"query":"x"} is 13 bytes long. Trailing spaces are valid JSON whitespace, so the padded body
  // still parses at exactly the size limit.
  std::string exactBody = R"({"query":"x"})" + std::string(8192 - 13, ' ');
  ASSERT_EQ(exactBody.size(), 8192u);
  auto exact = serve(agent, frame(exactBody));
  EXPECT_TRUE(exact.status);
  EXPECT_EQ(exact.replies.size(), 1u);
  // The first length above the limit, and the largest the prefix can hold, which would turn
  // negative if it were handled as a signed 32-bit value.
  for (uint32_t n : {8193u, 4294967295u}) {
    std::string prefix{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                       static_cast<char>(n >> 24)};
    auto big = serve(agent, prefix + "{}");
    ASSERT_FALSE(big.status);
    EXPECT_EQ(big.status.error().text(), "message too large: " + std::to_string(n) + "/8192");
    EXPECT_TRUE(big.raw.empty());
  }
  // A body cut short is a failed request; the host then ends without error.
  auto cut = serve(agent, frame(R"({"query":"x"})").substr(0, 8));
  // The eight bytes kept are a prefix announcing 13 and four bytes of body. That request fails,
  // then the next fill finds nothing left and Serve returns success.
  EXPECT_TRUE(cut.status);
  EXPECT_TRUE(cut.raw.empty());
}

// The browser's manifest check is not the only one: the caller it names must be ours.
TEST(NativeMessaging, OnlyAllowedExtensionsAreServed) {
  // Either id may call, and an argument after the origin changes nothing. The right id without its
  // trailing slash, or without the scheme, is refused because the match is exact.
  const std::vector<std::string> ids{"aaaabbbbccccddddeeeeffffgggghhhh", "ppppoooonnnnmmmmllllkkkkjjjjiiii"};
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: allowed
  } cases[] = {
      {{"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh/"}, ""},
      {{"chrome-extension://ppppoooonnnnmmmmllllkkkkjjjjiiii/", "--parent-window=0"}, ""},
      {{"chrome-extension://evilevilevilevilevilevilevilevil/"},
       "caller origin chrome-extension://evilevilevilevilevilevilevilevil/ is not an allowed extension"},
      {{"chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh"},
       "caller origin chrome-extension://aaaabbbbccccddddeeeeffffgggghhhh is not an allowed extension"},
      {{"aaaabbbbccccddddeeeeffffgggghhhh"}, "caller origin aaaabbbbccccddddeeeeffffgggghhhh is not an allowed extension"},
      {{}, "no caller origin: the host is started by the browser for an extension"},
  };
  for (auto& c : cases) {
    auto st = CheckCaller(c.args, ids);
    EXPECT_EQ(st ? "" : st.error().text(), c.error) << ::testing::PrintToString(c.args);
  }
  // The entry refuses before it reads a request or calls the agent.
  auto refused = Start(false, {"chrome-extension://evilevilevilevilevilevilevilevil/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "caller origin chrome-extension://evilevilevilevilevilevilevilevil/ is not an allowed extension");
}

}  // namespace
}  // namespace ombrix::nativemessaging
