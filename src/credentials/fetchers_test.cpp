#include "credentials/fetchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "auth/auth.h"
#include "credentials/ssh_key_file.h"
#include "credentials/test_util.h"
#include "log_capture.h"
#include "temp_home.h"

namespace ombrix::credentials {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ombrix::testing::readFile;
using namespace std::chrono_literals;

constexpr const char* kPassword = "pw-3f9a";
constexpr const char* kKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAAkey\n-----END OPENSSH PRIVATE KEY-----\n";

class FakeSource : public CredentialSource {
 public:
  Result<api::DbToken> token = api::DbToken{"db-user", kPassword, "hashed", {}};
  Result<std::string> key = std::string(kKey);
  std::vector<api::Context> calls;

  Result<api::DbToken> GetDbToken(const api::Context& ctx) override {
    calls.push_back(ctx);
    return token;
  }
  Result<std::string> GetSshKey(const api::Context& ctx) override {
    calls.push_back(ctx);
    return key;
  }
};

class FakeStore : public SecretStore {
 public:
  std::map<std::string, std::string> values{{"db_username", "old-user"}, {"db_password", "old-pass"}};
  std::optional<std::string> failingKey;
  std::vector<std::string> writes;

  Status SetSecret(std::string_view key, std::string_view value) override {
    writes.emplace_back(key);
    if (failingKey == key) return fail("data passed to Set was too big");
    values[std::string(key)] = value;
    return {};
  }
  Result<std::string> GetSecret(std::string_view key) override {
    auto it = values.find(std::string(key));
    if (it == values.end()) return fail("secret not found in keyring");
    return it->second;
  }
};

class CredentialsFetchers : public testutil::HomeTest {
 protected:
  CredentialFetcher client(std::stop_token stop = {}) { return CredentialFetcher(source_, store_, 7s, stop); }
  std::string keyFile() const { return home_.home() + "/.ombrix/id_rsa"; }

  std::shared_ptr<FakeSource> source_ = std::make_shared<FakeSource>();
  std::shared_ptr<FakeStore> store_ = std::make_shared<FakeStore>();
  ombrix::testing::LogCapture logs_;
};

TEST_F(CredentialsFetchers, CredentialsAreStoredUnderTheRequestTimeout) {
  std::stop_source stop;
  auto before = api::Context::Clock::now();
  ASSERT_TRUE(client(stop.get_token()).FetchAndStoreCredentials());
  EXPECT_EQ(store_->values["db_username"], "db-user");
  EXPECT_EQ(store_->values["db_password"], kPassword);
  EXPECT_THAT(store_->writes, ElementsAre("db_username", "db_password"));

  ASSERT_EQ(source_->calls.size(), 1u);
  const api::Context& ctx = source_->calls[0];
  ASSERT_TRUE(ctx.deadline);
  EXPECT_GE(*ctx.deadline, before + 7s);
  EXPECT_LE(*ctx.deadline, api::Context::Clock::now() + 7s);
  stop.request_stop();
  EXPECT_TRUE(ctx.stopped());

  EXPECT_THAT(testutil::records(logs_.text()), ElementsAre("debug|Stored credentials in keyring|"));
  EXPECT_THAT(logs_.text(), Not(HasSubstr(kPassword)));
}

TEST_F(CredentialsFetchers, CredentialFailuresAreLoggedAndReturnedUnchanged) {
  struct Case {
    const char* name;
    std::optional<std::string> apiError, failingKey;
    std::vector<std::string> writes;
    std::string user, password;
  } cases[] = {
      {"control plane", "failed to connect to backend: refused", {}, {}, "old-user", "old-pass"},
      {"user name write", {}, "db_username", {"db_username"}, "old-user", "old-pass"},
      {"password write", {}, "db_password", {"db_username", "db_password"}, "db-user", "old-pass"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_ = std::make_shared<FakeSource>();
    store_ = std::make_shared<FakeStore>();
    if (c.apiError) source_->token = fail(*c.apiError);
    store_->failingKey = c.failingKey;
    ombrix::testing::LogCapture logs;
    auto s = client().FetchAndStoreCredentials();
    ASSERT_FALSE(s);
    std::string want = c.apiError.value_or("data passed to Set was too big");
    EXPECT_EQ(s.error().text(), want);
    EXPECT_EQ(store_->writes, c.writes);
    EXPECT_EQ(store_->values["db_username"], c.user);
    EXPECT_EQ(store_->values["db_password"], c.password);
    EXPECT_THAT(testutil::records(logs.text()), ElementsAre("error|Error in FetchAndStoreCredentials|" + want));
  }
}

TEST_F(CredentialsFetchers, SshKeyGoesToTheStoreAndTheKeyFile) {
  ASSERT_TRUE(client().FetchAndStoreSSHKeys(false));
  EXPECT_EQ(store_->values["ssh_key"], kKey);
  EXPECT_EQ(readFile(keyFile()), kKey);
  EXPECT_EQ(testutil::modeOf(keyFile()), 0600u);
  ASSERT_EQ(source_->calls.size(), 1u);
  EXPECT_TRUE(source_->calls[0].deadline);

  EXPECT_THAT(testutil::records(logs_.text()),
              ElementsAre("debug|Fetching ssh key from API|", "debug|Got ssh key from API|",
                          "debug|Saving ssh key to file|",
                          "debug|Ssh private key folder path: " + home_.home() + "/.ombrix|",
                          "debug|Stored ssh key in .ombrix folder|"));
  EXPECT_THAT(logs_.text(), Not(HasSubstr("AAAAkey")));
}

TEST_F(CredentialsFetchers, SshKeyFailuresLeaveTheKeyFileAlone) {
  struct Case {
    const char* name;
    std::optional<std::string> apiError;
    bool storeFails, sandboxed;
    std::string wantError;
    bool stored;
  } cases[] = {
      {"control plane", "unauthenticated: token expired", false, false, "unauthenticated: token expired", false},
      {"secret store", {}, true, false, "data passed to Set was too big", false},
      {"sandboxed", {}, false, true, kSandboxedKeyFolderError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    source_ = std::make_shared<FakeSource>();
    store_ = std::make_shared<FakeStore>();
    if (c.apiError) source_->key = fail(*c.apiError);
    if (c.storeFails) store_->failingKey = "ssh_key";
    ombrix::testing::LogCapture logs;
    auto s = client().FetchAndStoreSSHKeys(c.sandboxed);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.wantError);
    EXPECT_EQ(store_->values.contains("ssh_key"), c.stored);
    EXPECT_FALSE(fs::exists(keyFile()));
    auto recs = testutil::records(logs.text());
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back(), "error|Error in FetchAndStoreSSHKeys|" + c.wantError);
    EXPECT_EQ(std::ranges::count_if(recs, [](const std::string& r) { return r.starts_with("error|"); }), 1);
  }
}

// The agent hands in its own secret store through the adapter.
TEST_F(CredentialsFetchers, AdapterCarriesTheAgentsSecretStore) {
  auto store = std::make_shared<auth::Auth>("ombrix", /*headless=*/true);
  CredentialFetcher c(source_, std::make_shared<SecretStoreOf<auth::Auth>>(store), 7s);
  ASSERT_TRUE(c.FetchAndStoreCredentials());
  auto creds = store->GetDatabaseCredentials();
  ASSERT_TRUE(creds) << creds.error().text();
  EXPECT_EQ(creds->Username, "db-user");
  EXPECT_EQ(creds->Password, kPassword);
}

}  // namespace
}  // namespace ombrix::credentials
