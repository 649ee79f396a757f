// The browser's side of native messaging: the real executable in native-messaging mode,
// framed requests on its standard input, against an agent and the development control plane.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "artifacts.h"
#include "cli_programs.h"
#include "core/process.h"
#include "temp_home.h"

namespace ombrix::e2e {
namespace {

std::string frame(const std::string& body) {
  auto n = static_cast<uint32_t>(body.size());
  return std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 24)} +
         body;
}

struct HostRun {
  int status = -1;
  std::vector<nlohmann::ordered_json> replies;
  std::string stray;  // bytes on standard output that are not a whole framed reply
};

constexpr const char* kExtensionId = "kdnfhmnoaajejgmpjpmdfobhoeplkpgo";
const std::string kOrigin = std::string("chrome-extension://") + kExtensionId + "/";

// Starts the host the way a browser does: the caller's origin as the argument, no terminal, pipes.
HostRun runHost(Session& s, const std::string& input, const std::string& origin = kOrigin) {
  process::Options o;
  o.env = s.env();
  o.env.push_back("X_OMBRIX_APP_MODE=native-messaging");
  o.env.push_back("X_OMBRIX_ENV=");
  o.env.push_back(std::string("OMBRIX_EXTENSION_IDS=other-id,") + kExtensionId);
  o.stdinData = input;
  auto r = process::run({testing::buildDir() + "/ombrix", origin}, o);
  HostRun out;
  if (!r) return out;
  testing::artifacts::keepCommandOutput({"ombrix-native-messaging-host"}, r->out, r->err);
  out.status = r->exitCode;
  std::string_view rest = r->out;
  while (rest.size() >= 4) {
    auto b = reinterpret_cast<const unsigned char*>(rest.data());
    uint32_t len = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    if (rest.size() < 4 + len) break;
    out.replies.push_back(nlohmann::ordered_json::parse(rest.substr(4, len)));
    rest.remove_prefix(4 + len);
  }
  out.stray = std::string(rest);
  return out;
}

TEST(NativeMessagingE2E, SignInLookupsAndLimits) {
  Session s;
  ASSERT_FALSE(s.apiUrl().empty());
  ASSERT_TRUE(s.startAgent({"--headless"}));

  std::string exact = R"({"query":"ping"})";
  exact += std::string(8192 - exact.size(), ' ');
  // Several requests in one write, the largest accepted length among them.
  auto first = runHost(s, frame(R"({"query":"popup"})") + frame(exact) + frame(R"({"query":"snowflake"})"));
  EXPECT_EQ(first.status, 0);
  EXPECT_TRUE(first.stray.empty());
  ASSERT_EQ(first.replies.size(), 3u);
  EXPECT_EQ(first.replies[0]["query"], "popup");
  std::string code = first.replies[0]["token"], session = first.replies[0]["session_id"];
  EXPECT_FALSE(code.empty());
  EXPECT_FALSE(session.empty());
  EXPECT_EQ(first.replies[1].dump(),
            R"({"query":"ping","email":"","username":"","token":"","session_id":"","url":""})");
  EXPECT_EQ(first.replies[2]["url"], "");

  // The control plane approves at once; "auth" completes the sign-in and answers the address.
  auto second = runHost(s, frame(R"({"query":"auth","session_id":")" + session + R"("})"));
  ASSERT_EQ(second.replies.size(), 1u);
  EXPECT_FALSE(std::string(second.replies[0]["email"]).empty());

  auto third = runHost(s, frame(R"({"query":"popup"})") + frame(R"({"query":"token"})") +
                              frame(R"({"query":"snowflake","extra":[1]})") + frame("not json") +
                              std::string("\x01\x20\x00\x00", 4) + "{}");
  EXPECT_EQ(third.status, 0);  // the host's own failure does not change the exit status
  EXPECT_TRUE(third.stray.empty());
  ASSERT_EQ(third.replies.size(), 3u);
  EXPECT_EQ(third.replies[0]["email"], second.replies[0]["email"]);
  EXPECT_EQ(third.replies[1]["token"], "");  // no user-presence check on this platform
  EXPECT_EQ(third.replies[1]["username"], "");
  EXPECT_EQ(third.replies[2]["url"], "");
  EXPECT_NE(s.log().find("message too large: 8193/8192"), std::string::npos);

  // Another extension's origin gets nothing, not even a reply to a harmless query.
  auto foreign = runHost(s, frame(R"({"query":"popup"})"), "chrome-extension://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/");
  EXPECT_EQ(foreign.status, 0);
  EXPECT_TRUE(foreign.replies.empty());
  EXPECT_TRUE(foreign.stray.empty());
  EXPECT_NE(s.log().find("is not an allowed extension"), std::string::npos);
}

}  // namespace
}  // namespace ombrix::e2e
