// Runs the ombrix-devplane program: sign-in over HTTP and the HTTPS sign-in page, then calls
// with and without the issued token.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "access.pb.h"
#include "auth.pb.h"
#include "devplane/test_http_client.h"

namespace ombrix::devplane {
namespace {

namespace v1 = desktop::api::v1;
using namespace std::chrono_literals;
using testclient::callProto;
using testclient::send;

// Runs the program as a child process for the lifetime of the object. After construction api, web
// and cert hold what it printed; they stay empty if it exited before printing, which
// RefusesNonLoopback checks.
class Devplane {
 public:
  // Starts the program on free loopback ports and reads the addresses it prints.
  explicit Devplane(const std::vector<std::string>& extra) {
    // The name depends only on the process id, so instances in one test process share the
    // directory and must not overlap; the destructor removes it.
    dir_ = std::filesystem::temp_directory_path() / ("devplane-proc-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "state.yaml") << R"(
users:
  - {id: usr-1, org_id: org-1, username: dev, email: dev@example.com, first_name: Dev, last_name: User}
sign_in: {token_lifetime: 1h}
resources:
  - {name: pg1, technology: postgres, hostname: db.example, port: 5432}
)";
    const char* buildDir = std::getenv("OMBRIX_BUILD_DIR");
    std::string exe = std::string(buildDir ? buildDir : ".") + "/ombrix-devplane";
    std::vector<std::string> args = {exe, "--state", (dir_ / "state.yaml").string(), "--listen", "127.0.0.1:0",
                                     "--web-listen", "127.0.0.1:0", "--cert-dir", dir_.string()};
    // Extra arguments go last, so an option repeated there overrides the one above.
    args.insert(args.end(), extra.begin(), extra.end());

    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      // Points the home and runtime directories at the test directory, so that lookups through
      // these variables stay away from the developer's own files.
      std::string home = dir_.string();
      setenv("HOME", home.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv fails. _exit skips the exit handlers and stream buffers copied from
      // the test process, and 127 is the shell's usual status for a command that was not found.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or read would never report end of file when
    // the child exits early.
    close(out[1]);
    readAddresses(out[0]);
    close(out[0]);
  }

  ~Devplane() {
    // stop resets pid_ to -1, so a child that has already been reaped is not signalled or waited
    // for again.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    std::filesystem::remove_all(dir_);
  }

  // Stops with SIGTERM; the exit status.
  int stop() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child killed by a signal has no exit status and gives -1, so a test expecting 0 also
    // proves that SIGTERM was handled.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string api, web, cert;

 private:
  void readAddresses(int fd) {
    std::string text;
    char buf[512];
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (cert.empty() && std::chrono::steady_clock::now() < deadline) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
      std::smatch m;
      if (std::regex_search(text, m, std::regex("API listening on (http://127\\.0\\.0\\.1:[0-9]+)\n"))) api = m[1];
      if (std::regex_search(text, m, std::regex("Sign-in page listening on (https://localhost:[0-9]+)\n"))) web = m[1];
      if (std::regex_search(text, m, std::regex("Certificate: (.+)\n"))) cert = m[1];
    }
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Follows one sign-in from start to finish: the session is pending until the page's form is
// posted, then the same ContinueAuth request returns the user and a token. That token opens a call
// which is refused without it.
TEST(DevplaneProcess, SignInThroughThePageThenAuthenticatedCalls) {
  Devplane dp({});
  ASSERT_FALSE(dp.api.empty());
  ASSERT_FALSE(dp.web.empty());
  ASSERT_TRUE(std::filesystem::exists(dp.cert));

  auto started = callProto(dp.api, "AuthService/StartAuth", v1::StartAuthRequest());
  ASSERT_EQ(started.status, 200) << started.error << started.body;
  v1::StartAuthResponse session;
  ASSERT_TRUE(session.ParseFromString(started.body));

  // The session id is for polling, while the page is given the session's token; both come from the
  // one StartAuth answer.
  v1::ContinueAuthRequest cont;
  cont.set_session_id(session.session_id());
  v1::ContinueAuthResponse answer;
  ASSERT_TRUE(answer.ParseFromString(callProto(dp.api, "AuthService/ContinueAuth", cont).body));
  EXPECT_EQ(answer.status(), "pending");

  // The browser: the page shows the code; Approve finishes the session. Verified against the cert it wrote.
  auto page = send({"GET", dp.web + "/auth/cli?desktop_app_token=" + session.token(), {}, "", dp.cert});
  ASSERT_EQ(page.status, 200) << page.error;
  EXPECT_THAT(page.body, ::testing::HasSubstr(session.token()));
  auto approved = send({"POST", dp.web + "/auth/cli", {{"Content-Type", "application/x-www-form-urlencoded"}},
                        "desktop_app_token=" + session.token() + "&decision=approve", dp.cert});
  ASSERT_EQ(approved.status, 200) << approved.error << approved.body;

  // Taken before the call that returns the token. The state file sets a lifetime of 1h, so the
  // expiry should be about 60 minutes later; the 50 to 70 minute window leaves room for slow runs
  // and rounding to whole seconds.
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(answer.ParseFromString(callProto(dp.api, "AuthService/ContinueAuth", cont).body));
  EXPECT_EQ(answer.status(), "success");
  EXPECT_EQ(answer.user().email(), "dev@example.com");
  EXPECT_EQ(answer.user().org_id(), "org-1");
  ASSERT_FALSE(answer.token().empty());
  auto expiry = std::chrono::system_clock::from_time_t(answer.expires_at().seconds());
  EXPECT_GT(expiry, before + 50min);
  EXPECT_LT(expiry, before + 70min);

  auto ok = callProto(dp.api, "AccessService/GetAuthenticatedUser", v1::GetAuthenticatedUserRequest(),
                      {{"X-Ombrix-Auth-Token", answer.token()}});
  ASSERT_EQ(ok.status, 200) << ok.body;
  v1::GetAuthenticatedUserResponse me;
  ASSERT_TRUE(me.ParseFromString(ok.body));
  EXPECT_EQ(me.user().username(), "dev");

  // The same call without the header shows that the success above came from the token.
  auto anonymous = callProto(dp.api, "AccessService/GetAuthenticatedUser", v1::GetAuthenticatedUserRequest());
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_THAT(anonymous.body, ::testing::HasSubstr("\"code\":\"unauthenticated\""));

  EXPECT_EQ(dp.stop(), 0);
}

// With the flag, the first ContinueAuth already succeeds and no page is opened.
TEST(DevplaneProcess, AutoApprove) {
  Devplane dp({"--auto-approve"});
  ASSERT_FALSE(dp.api.empty());
  v1::StartAuthResponse session;
  ASSERT_TRUE(session.ParseFromString(callProto(dp.api, "AuthService/StartAuth", v1::StartAuthRequest()).body));
  v1::ContinueAuthRequest cont;
  cont.set_session_id(session.session_id());
  v1::ContinueAuthResponse answer;
  ASSERT_TRUE(answer.ParseFromString(callProto(dp.api, "AuthService/ContinueAuth", cont).body));
  EXPECT_EQ(answer.status(), "success");
}

// Each case replaces one of the fixture's loopback addresses with an outside one. The program must
// exit with 1 before it prints any address; the SIGTERM sent by stop does not change that status,
// because main blocks the signal before starting the server.
TEST(DevplaneProcess, RefusesNonLoopback) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--listen", "0.0.0.0:8089"},
                                        std::vector<std::string>{"--web-listen", "10.1.2.3:3000"}}) {
    Devplane dp(args);
    EXPECT_TRUE(dp.api.empty());
    EXPECT_EQ(dp.stop(), 1);
  }
}

}  // namespace
}  // namespace ombrix::devplane
