/*
 * Runs one suite of Auth tests against both the in-memory and the Secret Service back end, with
 * separate tests for failing deletions and for construction. The fixture gives each test its own
 * service name, a clock driven by now_ and a log capture. Where the back ends differ, on deleting
 * an absent key and on oversized values, the test branches on persistent(). TearDown deletes what
 * was stored, because Secret Service entries would otherwise outlive the test process.
 */
#include "auth/auth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "auth/memory_backend.h"
#include "auth/secret_service_backend.h"
#include "core/log.h"
#include "core/rfc3339.h"
#include "log_capture.h"

namespace ombrix::auth {
namespace {

using std::chrono::nanoseconds;
using ::testing::HasSubstr;

constexpr std::string_view kNotFound = "secret not found in keyring";

// The process id separates test runs going on at the same time and the counter separates tests
// within one process, giving names such as "ombrix-test-4711-0".
std::string uniqueService() {
  static std::atomic<int> counter{0};
  return "ombrix-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

enum class Mode { Headless, SecretService };
const char* modeName(Mode m) { return m == Mode::Headless ? "Headless" : "SecretService"; }
// GoogleTest finds this overload by argument-dependent lookup and prints the mode's name in
// failure messages.
void PrintTo(Mode m, std::ostream* os) { *os << modeName(m); }

class AuthTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once, so auth_ stays null; TearDown still runs and depends
    // on that.
    if (persistent() && std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
      GTEST_SKIP() << "DBUS_SESSION_BUS_ADDRESS is unset: the Secret Service tests need a D-Bus session "
                      "with an unlocked keyring (run them under dbus-run-session with gnome-keyring-daemon)";
    }
    service_ = uniqueService();
    // The lambda reads now_ through this on every call, so a test moves the clock by changing the
    // field after construction.
    auth_ = std::make_unique<Auth>(service_, !persistent(), [this] { return now_; });
    captured_.emplace(std::nullopt);
  }

  void TearDown() override {
    // Ending the capture first keeps the clean-up below out of it.
    captured_.reset();
    if (!auth_) return;
    // Results are ignored because many keys were never stored or are already gone, which the
    // Secret Service reports as an error.
    for (Key key : keys::All) (void)auth_->DeleteSecret(key);
    for (const auto& key : extra_) (void)auth_->DeleteSecret(key);
  }

  bool persistent() const { return GetParam() == Mode::SecretService; }

  // Each value is "v-" plus the key name. That is not a valid time for the expiry key, so tests
  // that need a working token must overwrite it afterwards.
  void storeAll() {
    for (Key key : keys::All) ASSERT_TRUE(auth_->SetSecret(key, "v-" + std::string(key)));
  }

  void expectNone() {
    for (Key key : keys::All) {
      auto v = auth_->GetSecret(key);
      // The assertion has to come first, since the error is read on the next line and exists only
      // in a failed result.
      ASSERT_FALSE(v) << key;
      EXPECT_EQ(v.error().text(), kNotFound);
    }
  }

  std::string service_;
  // This is 2024-02-29T12:34:56.123456789Z, a leap day with all nine fractional digits in use, so
  // losing precision in formatting or parsing would show. The conversion needs a system clock that
  // ticks in nanoseconds.
  std::chrono::system_clock::time_point now_ =
      std::chrono::system_clock::time_point(nanoseconds(1'709'210'096'123'456'789));
  std::unique_ptr<Auth> auth_;
  std::optional<ombrix::testing::LogCapture> captured_;
  // Keys outside keys::All that a test stores; TearDown deletes them too.
  std::vector<std::string> extra_;
};

TEST_P(AuthTest, FreshStoreIsSignedOut) {
  auto token = auth_->GetToken();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), kNotFound);
  auto in = auth_->IsUserLoggedIn();
  ASSERT_FALSE(in);
  EXPECT_EQ(in.error().text(), kNotFound);
}

TEST_P(AuthTest, TokenValidUpToAndIncludingExpiry) {
  storeAll();
  ASSERT_TRUE(auth_->SetSecret(keys::Token, "tok"));
  // The expiry equals the clock's current value, the last instant at which the token is accepted.
  ASSERT_TRUE(auth_->SetSecret(keys::TokenExpiresAt, formatRfc3339Utc(now_)));

  auto token = auth_->GetToken();
  ASSERT_TRUE(token) << token.error().text();
  EXPECT_EQ(*token, "tok");
  auto in = auth_->IsUserLoggedIn();
  ASSERT_TRUE(in);
  EXPECT_TRUE(*in);

  // One nanosecond is enough to pass the expiry. Standard output is captured because the sign-out
  // that follows prints a line.
  now_ += nanoseconds(1);
  ::testing::internal::CaptureStdout();
  token = auth_->GetToken();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "token expired");
  // Expiry must remove every key that storeAll wrote, not just the token and its time.
  expectNone();
}

TEST_P(AuthTest, EpochExpirySignsOut) {
  ASSERT_TRUE(auth_->SetSecret(keys::Token, "tok"));
  // The epoch is treated as an ordinary time long past, not as a mark for "no expiry". Only two
  // keys are stored, so the sign-out also meets absent ones.
  ASSERT_TRUE(auth_->SetSecret(keys::TokenExpiresAt, "1970-01-01T00:00:00Z"));
  ::testing::internal::CaptureStdout();
  auto token = auth_->GetToken();
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().text(), "token expired");
  expectNone();
}

TEST_P(AuthTest, UnparsableExpiryKeepsEverything) {
  ASSERT_TRUE(auth_->SetSecret(keys::Token, "tok"));
  ASSERT_TRUE(auth_->SetSecret(keys::TokenExpiresAt, "xyz"));
  // The second pass matters: had the first call signed out, the second would fail with the
  // not-found text in place of the parse error.
  for (int i = 0; i < 2; ++i) {
    auto token = auth_->GetToken();
    ASSERT_FALSE(token);
    EXPECT_THAT(token.error().text(), HasSubstr("parsing time \"xyz\""));
  }
  EXPECT_EQ(auth_->GetSecret(keys::Token).value_or(""), "tok");
  EXPECT_EQ(auth_->GetSecret(keys::TokenExpiresAt).value_or(""), "xyz");
}

TEST_P(AuthTest, EmptyTokenOrExpiry) {
  ASSERT_TRUE(auth_->SetSecret(keys::Token, ""));
  // No expiry is stored yet, so this also shows that the token is checked before the expiry is
  // looked up.
  EXPECT_EQ(auth_->GetToken().error().text(), "token not found");

  ASSERT_TRUE(auth_->SetSecret(keys::Token, "tok"));
  EXPECT_EQ(auth_->GetToken().error().text(), kNotFound);
  ASSERT_TRUE(auth_->SetSecret(keys::TokenExpiresAt, ""));
  EXPECT_EQ(auth_->GetToken().error().text(), "token.expires_at not found");
}

// GetSecret itself accepts an empty value; only the specialised getters treat it as an error.
TEST_P(AuthTest, EmptyValueIsReturned) {
  ASSERT_TRUE(auth_->SetSecret(keys::UserID, ""));
  auto v = auth_->GetSecret(keys::UserID);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, "");
}

TEST_P(AuthTest, SetReplacesAndDeleteRemoves) {
  ASSERT_TRUE(auth_->SetSecret(keys::DBPassword, "one"));
  // The second write holds a non-ASCII letter and a newline, so it checks replacement and
  // byte-exact storage together.
  ASSERT_TRUE(auth_->SetSecret(keys::DBPassword, "two ü\n"));
  EXPECT_EQ(auth_->GetSecret(keys::DBPassword).value_or("?"), "two ü\n");
  ASSERT_TRUE(auth_->DeleteSecret(keys::DBPassword));
  EXPECT_EQ(auth_->GetSecret(keys::DBPassword).error().text(), kNotFound);
}

TEST_P(AuthTest, DeleteOfAbsentKey) {
  auto s = auth_->DeleteSecret(keys::SSHKey);
  // The two back ends disagree here, and Logout accepts both answers as a completed deletion.
  if (persistent()) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), kNotFound);
  } else {
    EXPECT_TRUE(s);
  }
}

TEST_P(AuthTest, SetUserKeepsEarlierOrgIdAndJoinsNames) {
  ASSERT_TRUE(auth_->SetUser({.ID = "u1", .OrgId = "org1", .FirstName = "Ada", .LastName = "Lovelace",
                              .Email = "ada@example.com"}));
  EXPECT_EQ(auth_->GetSecret(keys::UserID).value_or(""), "u1");
  EXPECT_EQ(auth_->GetSecret(keys::UserName).value_or(""), "Ada Lovelace");
  EXPECT_EQ(auth_->GetEmail().value_or(""), "ada@example.com");
  EXPECT_EQ(auth_->GetOrgId().value_or(""), "org1");

  // The empty organisation id must leave "org1" in place, while the empty names do overwrite and
  // join to a single space.
  ASSERT_TRUE(auth_->SetUser({.ID = "u2", .OrgId = "", .FirstName = "", .LastName = "", .Email = "b@example.com"}));
  EXPECT_EQ(auth_->GetSecret(keys::UserID).value_or(""), "u2");
  EXPECT_EQ(auth_->GetSecret(keys::UserName).value_or(""), " ");
  EXPECT_EQ(auth_->GetOrgId().value_or(""), "org1");
}

TEST_P(AuthTest, EmailAndOrgIdErrors) {
  EXPECT_EQ(auth_->GetEmail().error().text(), kNotFound);
  EXPECT_EQ(auth_->GetOrgId().error().text(), kNotFound);
  ASSERT_TRUE(auth_->SetSecret(keys::UserEmail, ""));
  ASSERT_TRUE(auth_->SetSecret(keys::UserOrgId, ""));
  EXPECT_EQ(auth_->GetEmail().error().text(), "email not found");
  EXPECT_EQ(auth_->GetOrgId().error().text(), "org_id not found");
}

TEST_P(AuthTest, DatabaseCredentials) {
  EXPECT_EQ(auth_->GetDatabaseCredentials().error().text(), kNotFound);
  ASSERT_TRUE(auth_->SetSecret(keys::DBUsername, "alice"));
  // With the user name present, the not-found error now comes from the password lookup.
  EXPECT_EQ(auth_->GetDatabaseCredentials().error().text(), kNotFound);
  ASSERT_TRUE(auth_->SetSecret(keys::DBPassword, ""));
  EXPECT_EQ(auth_->GetDatabaseCredentials().error().text(), "no credentials found");
  ASSERT_TRUE(auth_->SetSecret(keys::DBPassword, "s3cret"));
  auto creds = auth_->GetDatabaseCredentials();
  ASSERT_TRUE(creds) << creds.error().text();
  EXPECT_EQ(creds->Username, "alice");
  EXPECT_EQ(creds->Password, "s3cret");
}

TEST_P(AuthTest, SSHKey) {
  auto missing = auth_->GetSSHKey();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kNotFound);
  EXPECT_THAT(captured_->text(), HasSubstr("\"message\":\"Error in GetSSHKey\""));

  ASSERT_TRUE(auth_->SetSecret(keys::SSHKey, ""));
  EXPECT_EQ(auth_->GetSSHKey().error().text(), "no credentials found");
  ASSERT_TRUE(auth_->SetSecret(keys::SSHKey, "-----BEGIN KEY-----\n"));
  auto key = auth_->GetSSHKey();
  ASSERT_TRUE(key);
  EXPECT_EQ(std::string(key->begin(), key->end()), "-----BEGIN KEY-----\n");
  // Neither the failed nor the successful reads may put key material in the log.
  EXPECT_THAT(captured_->text(), ::testing::Not(HasSubstr("BEGIN KEY")));
}

// A sign-in through the command line never stores an organisation id, and the keys may not
// have been fetched yet: what is absent is already signed out.
TEST_P(AuthTest, LogoutWithKeysNeverStoredSucceeds) {
  storeAll();
  // Deleting two keys after storing all of them reproduces the state of keys that were never
  // stored.
  ASSERT_TRUE(auth_->DeleteSecret(keys::UserOrgId));
  ASSERT_TRUE(auth_->DeleteSecret(keys::SSHKey));
  ::testing::internal::CaptureStdout();
  auto s = auth_->Logout();
  std::string out = ::testing::internal::GetCapturedStdout();
  expectNone();
  EXPECT_TRUE(s) << s.error().text();
  EXPECT_EQ(out, "You are now logged out\n");
  // Absent keys must not be logged as failures, even where the back end reports their deletion as
  // an error.
  EXPECT_THAT(captured_->text(), ::testing::Not(HasSubstr("Failed to delete")));
}

TEST_P(AuthTest, LogoutOfEverythingSucceeds) {
  storeAll();
  ::testing::internal::CaptureStdout();
  auto s = auth_->Logout();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "You are now logged out\n");
  EXPECT_TRUE(s);
  expectNone();
}

TEST_P(AuthTest, SizeLimits) {
  // The limit is inclusive: exactly kMaxSecretBytes is accepted by both back ends, and one byte
  // more is refused by the Secret Service only.
  const std::string at(kMaxSecretBytes, 'a');
  const std::string over(kMaxSecretBytes + 1, 'b');
  ASSERT_TRUE(auth_->SetSecret(keys::SSHKey, at));
  EXPECT_EQ(auth_->GetSecret(keys::SSHKey).value_or(""), at);
  auto s = auth_->SetSecret(keys::SSHKey, over);
  if (persistent()) {
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "data passed to Set was too big");
    // A refused write must leave the earlier value untouched.
    EXPECT_EQ(auth_->GetSecret(keys::SSHKey).value_or(""), at);
  } else {
    ASSERT_TRUE(s);
    EXPECT_EQ(auth_->GetSecret(keys::SSHKey).value_or(""), over);
  }
}

TEST_P(AuthTest, ConcurrentUse) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // The key list is filled before any thread starts, because the threads read it without a lock
  // and push_back may move its elements.
  for (int t = 0; t < 4; ++t) {
    extra_.push_back("concurrent." + std::to_string(t));
  }
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string key = extra_[t];
      for (int i = 0; i < 10; ++i) {
        const std::string value = key + "=" + std::to_string(i);
        // Each thread has a key of its own, so it must read back exactly what it just wrote
        // whatever the others do. Mismatches go to an atomic counter that is checked after the
        // joins.
        if (!auth_->SetSecret(key, value) || auth_->GetSecret(key).value_or("") != value) ++failures;
        if (!auth_->GetToken() && auth_->GetToken().error().text() != kNotFound) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// The generator puts the mode's name in the test name in place of an index.
INSTANTIATE_TEST_SUITE_P(auth, AuthTest, ::testing::Values(Mode::Headless, Mode::SecretService),
                         [](const auto& info) { return std::string(modeName(info.param)); });

// A back end whose deletions of chosen keys fail with distinct texts.
class FailingDeletes : public MemoryBackend {
 public:
  Status remove(Key key) override {
    // The failure returns before the base class is called, so these two keys stay stored and the
    // test can find them afterwards.
    if (key == keys::UserOrgId || key == keys::SSHKey) return fail("cannot delete " + std::string(key));
    // As the Secret Service answers for a key that is not there.
    if (!get(key)) return fail(std::string(kNotFound));
    return MemoryBackend::remove(key);
  }
};

// A key never stored (here the device key) is already signed out; other failures are not.
TEST(AuthLogout, AttemptsEveryDeletionAndJoinsFailuresInKeyOrder) {
  std::optional<ombrix::testing::LogCapture> captured(std::in_place, std::nullopt);
  // The back end is passed in directly, so the headless flag does not choose one here.
  Auth auth("ombrix", false, std::make_unique<FailingDeletes>());
  for (Key key : keys::All) {
    if (key != keys::DeviceTrustPrivateKey) {
      ASSERT_TRUE(auth.SetSecret(key, "x"));
    }
  }
  ::testing::internal::CaptureStdout();
  auto s = auth.Logout();
  // The success line must be missing, since two deletions failed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::string logged = captured->text();
  captured.reset();

  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "cannot delete user.org_id\ncannot delete ssh_key");
  for (Key key : keys::All) {
    // The two failing keys are the sole survivors, which proves that the first failure did not
    // stop the remaining deletions.
    bool kept = key == keys::UserOrgId || key == keys::SSHKey;
    EXPECT_EQ(auth.GetSecret(key).has_value(), kept) << key;
  }
  auto org = logged.find("Failed to delete user.org_id in logout");
  auto ssh = logged.find("Failed to delete ssh_key in logout");
  ASSERT_NE(org, std::string::npos);
  ASSERT_NE(ssh, std::string::npos);
  EXPECT_EQ(logged.find("Failed to delete device_trust_private_key"), std::string::npos);
  // The log entries follow key order, like the joined error text.
  EXPECT_LT(org, ssh);
}

TEST(AuthConstruction, KeepsServiceAndMode) {
  Auth headless("ombrix", true);
  EXPECT_EQ(headless.service(), "ombrix");
  EXPECT_TRUE(headless.headless());
  // No secret is read or written here; only the recorded mode is checked.
  Auth persistent("ombrix", false);
  EXPECT_FALSE(persistent.headless());
}

}  // namespace
}  // namespace ombrix::auth
