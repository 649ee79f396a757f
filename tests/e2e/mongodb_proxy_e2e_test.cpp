// The npm mongodb driver through the MongoDB sidecar to the fake Connector program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

#include "auth/auth.h"
#include "auth/keys.h"
#include "child_process.h"
#include "core/log.h"
#include "core/process.h"
#include "sidecars/common/tcp_server.h"
#include "sidecars/mongodb/server.h"
#include "temp_home.h"

namespace ombrix::sidecars::mongodb {
namespace {

using namespace std::chrono_literals;
using ombrix::testing::ChildProcess;
using ombrix::testing::eventually;

class CaptureLog : public log::Output {
 public:
  // Splits the text into lines and parses each as one JSON record. Parsing throws on a line that
  // is not JSON, so log output in another format breaks the tests.
  void write(std::string_view text) override {
    std::lock_guard lock(mu_);
    // Several lines when the writing thread held its records.
    for (std::size_t start = 0, end; start < text.size(); start = end + 1) {
      // For "a\nb\n" the line starts are 0 and 2; the next start, 4, equals the size and ends the
      // loop, so the final newline yields no empty record.
      end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      lines_.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
  }
  // Returns the "error" field of each error-level record whose message matches exactly, or ""
  // where a record has no such field. The list covers everything logged since the fixture was
  // built, not just the latest run.
  std::vector<std::string> errorsOf(const std::string& message) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (auto& l : lines_)
      if (l.value("level", "") == "error" && l.value("message", "") == message) out.push_back(l.value("error", ""));
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<nlohmann::json> lines_;
};

class MongoE2E : public ::testing::Test {
 protected:
  // The skips come before the log is replaced. GoogleTest calls TearDown after a skip too, so
  // TearDown must work when nothing was installed.
  void SetUp() override {
    node_ = process::which("node").value_or("");
    if (node_.empty()) GTEST_SKIP() << "node is not installed";
    if (!std::filesystem::exists(std::string(OMBRIX_E2E_NODE_DIR) + "/node_modules/mongodb"))
      GTEST_SKIP() << "the mongodb driver is not installed (npm ci in tests/e2e/node)";
    home_.apply();
    log::install({log_});
  }
  void TearDown() override { log::install({log::standardError()}); }

  // The Connector program; returns its address once it accepts.
  std::string startConnector(const std::string& mode, const std::string& password) {
    connector_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{ombrix::testing::buildDir() + "/ombrix-fake-mongo", "--user", "alice", "--password",
                                 password, "--mode", mode},
        home_.env(), home_.home());
    EXPECT_TRUE(eventually([&] { return connector_->out().find("listening on ") != std::string::npos; }, 10s))
        << connector_->err();
    std::string out = connector_->out();
    auto at = out.find("listening on ");
    // The expectation above has already recorded the failure; this well-formed address only lets
    // the caller carry on.
    if (at == std::string::npos) return "127.0.0.1:9";
    at += 13;
    return out.substr(at, out.find('\n', at) - at);
  }

  // The sidecar as the agent starts it: the first free port from 27017 on localhost.
  std::unique_ptr<Sidecar> startSidecar(const std::string& remote, int& port) {
    // The stored login lives only here. The URL that runDriver builds carries no credentials, so a
    // successful login at the Connector must come from this store.
    auto authClient = std::make_shared<auth::Auth>("ombrix-test", true);
    EXPECT_TRUE(authClient->SetSecret(auth::keys::DBUsername, "alice"));
    EXPECT_TRUE(authClient->SetSecret(auth::keys::DBPassword, "s3cret"));
    for (port = 27017; port < 27517; ++port) {
      // A true result means the port can be tried. If NewServer fails all the same, the loop goes
      // on to the next port; on success `port` keeps the number in use.
      if (!IsPortOpen(port)) continue;
      auto s = NewServer({.listenAddress = "localhost:" + std::to_string(port), .network = "tcp", .remoteHost = remote, .tlsConfig = "", .smartRouting = true, .resourceName = "mongo1"}, {.auth = authClient});
      if (s) return std::move(*s);
    }
    ADD_FAILURE() << "no free port";
    return nullptr;
  }

  // `exit` is empty when wait gives no status, and an empty optional equals neither 0 nor 1, so
  // such a run fails the tests' checks.
  struct NodeRun {
    std::optional<int> exit;
    std::string out, err;
  };
  NodeRun runDriver(int port, const std::string& collection, const std::string& selectionMs) {
    // directConnection=true keeps the driver on this one address instead of moving to hosts named
    // in the server's replies.
    std::string url = "mongodb://127.0.0.1:" + std::to_string(port) + "/?directConnection=true&appName=ombrix-e2e";
    ChildProcess node({node_, std::string(OMBRIX_E2E_NODE_DIR) + "/mongo_roundtrip.js", url, collection, selectionMs},
                      home_.env(), home_.home());
    auto exit = node.wait(90s);
    return {exit, node.out(), node.err()};
  }

  ombrix::testing::TempHome home_;
  std::shared_ptr<CaptureLog> log_ = std::make_shared<CaptureLog>();
  std::string node_;
  // Declared last and so destroyed first: the program goes before the temporary home it was
  // started in.
  std::unique_ptr<ChildProcess> connector_;
};

// Each mode gets its own Connector process, so the output examined below belongs to that mode
// alone.
TEST_F(MongoE2E, DriverInsertsAndReadsBackWithBothConnectorBehaviours) {
  for (std::string mode : {"speculative", "explicit"}) {
    SCOPED_TRACE(mode);
    std::string remote = startConnector(mode, "s3cret");
    int port = 0;
    auto sidecar = startSidecar(remote, port);
    ASSERT_TRUE(sidecar);
    auto run = runDriver(port, "people_" + mode, "15000");
    ASSERT_EQ(run.exit, 0) << run.err;
    auto result = nlohmann::json::parse(run.out);
    EXPECT_EQ(result["inserted"], 3);
    EXPECT_EQ(result["all"], nlohmann::json::parse(R"([{"_id":1,"name":"ada","bigLength":0},
      {"_id":2,"name":"grace","bigLength":0},{"_id":3,"name":"linus","bigLength":200000}])"));
    EXPECT_EQ(result["byName"], nlohmann::json::parse(R"([{"_id":2,"level":2}])"));
    EXPECT_TRUE(sidecar->Stop());

    std::string seen = connector_->out();
    EXPECT_NE(seen.find("application name: ombrix_resource_name=mongo1\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("authenticated as alice"), std::string::npos) << seen;
    // Both flags are checked in both modes: "explicit" needs the first true and the second false,
    // "speculative" the reverse. A silent fallback from one to the other therefore fails.
    bool explicitStarts = seen.find("explicit authentication started") != std::string::npos;
    bool speculative = seen.find("speculative authentication answered") != std::string::npos;
    EXPECT_EQ(explicitStarts, mode == "explicit") << seen;
    EXPECT_EQ(speculative, mode == "speculative") << seen;
    // Other errors under this message are tolerated; only a failed authentication counts. Records
    // from the first mode are still in the log during the second.
    for (const auto& e : log_->errorsOf("Error occurred in main.proxy.Run"))
      EXPECT_NE(e, "authenticating failed");
    // Exit status 0 requires the program to handle SIGTERM and finish by itself within 10 seconds.
    connector_->signal(SIGTERM);
    EXPECT_EQ(connector_->wait(10s), 0);
  }
}

// The Connector expects "another-password" while startSidecar stores "s3cret". The sidecar still
// starts; the mismatch shows only once the driver connects.
TEST_F(MongoE2E, WrongStoredCredentialsFailTheDriver) {
  std::string remote = startConnector("speculative", "another-password");
  int port = 0;
  auto sidecar = startSidecar(remote, port);
  ASSERT_TRUE(sidecar);
  auto run = runDriver(port, "people", "3000");
  EXPECT_EQ(run.exit, 1) << run.out;
  EXPECT_TRUE(sidecar->Stop());
  auto errors = log_->errorsOf("Error occurred in main.proxy.Run");
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(errors.empty());
  for (const auto& e : errors) EXPECT_EQ(e, "authenticating failed");
}

}  // namespace
}  // namespace ombrix::sidecars::mongodb
