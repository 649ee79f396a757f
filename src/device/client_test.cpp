/*
 * Runs the client against an in-memory store, fake facts and captured logs. The fixture hands one
 * store to the client as both reader and writer, so a test can plant a key, call the client and
 * look at the same map afterwards. The cases cover storing a fetched key, keeping the old key on
 * failure, the signing errors, and a signature checked against the exact document returned.
 */
#include "device/client.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base64.h"
#include "core/log.h"
#include "device/test_support.h"
#include "log_capture.h"

namespace ombrix::device {
namespace {

using namespace testing;

// FakeStore returns this text, and SignMessage has to hand it on unchanged.
constexpr const char* kNotFound = "secret not found in keyring";

// A store that can be told to refuse writes.
struct FakeStore : SecretReader, SecretWriter {
  // The transparent comparator lets `find` take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
  std::optional<Error> setError;
  // Counts attempts, so a refused write is included.
  int writes = 0;

  Result<std::string> GetSecret(std::string_view key) override {
    auto it = values.find(key);
    if (it == values.end()) return fail(kNotFound);
    return it->second;
  }
  Status SetSecret(std::string_view key, std::string_view value) override {
    ++writes;
    // Refusing before the map is touched leaves the old value there for the test to compare.
    if (setError) return std::unexpected(*setError);
    values[std::string(key)] = value;
    return {};
  }
};

// Each test gets new facts and an empty store from SetUp, so nothing planted by one test reaches
// another.
class DeviceClient : public ::testing::Test {
 protected:
  void SetUp() override {
    facts_ = std::make_shared<FakeFacts>();
    store_ = std::make_shared<FakeStore>();
  }
  DeviceTrustClient client(FetchKey fetch = nullptr) {
    // Without a fetch function of its own, a test gets one that returns an error, so an unplanned
    // fetch shows up as a failure with this text.
    if (!fetch) fetch = [](const std::string&) { return Result<std::string>(fail("unexpected fetch")); };
    // The clock is real, but the default fake system row has no boot time, so the clock reading
    // does not enter the document.
    Host host{.now = [] { return std::chrono::system_clock::now(); },
              .hostName = [] { return Result<std::string>("h"); },
              .userName = [] { return std::string("u"); }};
    return DeviceTrustClient(std::move(fetch), store_, store_, facts_, host);
  }

  ombrix::testing::LogCapture logs_;
  std::shared_ptr<FakeFacts> facts_;
  std::shared_ptr<FakeStore> store_;
};

TEST_F(DeviceClient, FetchStoresKeyUnderTrimmedSerial) {
  // The padding checks that the id is trimmed before it reaches the fetch function: the key source
  // must see PF2ABCDE without spaces or newline.
  facts_->bios = {{"  PF2ABCDE \n", "1.0"}};
  Key key = newECKey("P-256");
  std::string pem = sec1Pem(key.get());
  std::string seenId;
  auto c = client([&](const std::string& id) {
    seenId = id;
    return Result<std::string>(pem);
  });
  ASSERT_TRUE(c.FetchAndStoreDeviceTrustPrivateKey());
  EXPECT_EQ(seenId, "PF2ABCDE");
  EXPECT_EQ(store_->values.at("device_trust_private_key"), pem);
  EXPECT_NE(logs_.text().find(R"("message":"Stored device trust private key in keyring")"), std::string::npos)
      << logs_.text();
  EXPECT_NE(logs_.text().find(R"("level":"debug")"), std::string::npos);
  // The log may say that a key was stored, but must not contain the key text.
  EXPECT_EQ(logs_.text().find("PRIVATE KEY"), std::string::npos);
}

TEST_F(DeviceClient, FailedFetchOrStoreKeepsOldKey) {
  store_->values["device_trust_private_key"] = "old key";
  struct Case {
    const char* name;
    std::function<void(FakeFacts&, FakeStore&)> arrange;
    // Holds either a key or an error, so one table covers failures on both sides of the fetch.
    Result<std::string> fetched;
    std::string error;
    int writes;
  } cases[] = {
      {"no bios row", [](FakeFacts& f, FakeStore&) { f.bios.clear(); }, "new key", kNoBIOS, 0},
      {"no system row", [](FakeFacts& f, FakeStore&) { f.computerSystem.clear(); }, "new key", kNoComputerSystem, 0},
      {"fetch fails", [](FakeFacts&, FakeStore&) {}, fail("unauthenticated: token expired"),
       "unauthenticated: token expired", 0},
      {"store fails", [](FakeFacts&, FakeStore& s) { s.setError = Error("data passed to Set was too big"); },
       "new key", "data passed to Set was too big", 1},
  };
  for (const auto& c : cases) {
    *facts_ = FakeFacts{};
    // The store is shared by the cases, so the refusal and the counter are reset while the old key
    // stays in the map.
    store_->setError.reset();
    store_->writes = 0;
    c.arrange(*facts_, *store_);
    bool fetched = false;
    auto st = client([&](const std::string&) {
                fetched = true;
                return c.fetched;
              }).FetchAndStoreDeviceTrustPrivateKey();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.error) << c.name;
    EXPECT_EQ(store_->writes, c.writes) << c.name;
    // A fetch is expected in two cases: where a write was attempted, and where the fetch itself
    // failed, recognised by its "unauthenticated" text. The two missing-row cases must stop before
    // it.
    EXPECT_EQ(fetched, c.writes > 0 || c.error.starts_with("unauth")) << c.name;
    EXPECT_EQ(store_->values.at("device_trust_private_key"), "old key") << c.name;
  }
  // Checked once after the loop, as the capture spans all the cases.
  EXPECT_EQ(logs_.text().find("Stored device trust"), std::string::npos);
}

TEST_F(DeviceClient, SignMessageKeyErrors) {
  auto c = client();
  auto missing = c.SignMessage("text");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), kNotFound);

  // A key that is present but empty must give a different error from one that is absent.
  store_->values["device_trust_private_key"] = "";
  auto empty = c.SignMessage("text");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "no credentials found");

  store_->values["device_trust_private_key"] = "junk";
  auto junk = c.SignMessage("text");
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().text(), "failed to decode PEM block");
}

TEST_F(DeviceClient, SignedDeviceInfoVerifies) {
  Key key = newECKey("P-384");
  // Signing is expected to work with ANYTHING in place of the usual PRIVATE KEY label.
  store_->values["device_trust_private_key"] = relabel(pkcs8Pem(key.get()), "PRIVATE KEY", "ANYTHING");
  auto c = client();
  auto signed_ = c.GetSignedDeviceInfo();
  ASSERT_TRUE(signed_) << signed_.error().text();
  auto doc = c.GetDeviceInfo();
  ASSERT_TRUE(doc);
  // The document is collected a second time here; fixed facts and host names make both texts
  // equal.
  EXPECT_EQ(signed_->DeviceInfo, *doc);
  EXPECT_TRUE(verifies(key.get(), signed_->DeviceInfo, signed_->Signature));
  EXPECT_EQ(signed_->Signature.find(':'), std::string::npos);
  EXPECT_TRUE(
      base64Decode(signed_->DeviceInfo).value_or("").starts_with(R"({"hardware":{"model_name":"Latitude 7440")"));

  // Hardware facts still succeed, so this error comes from the software half and must pass through
  // GetSignedDeviceInfo unchanged.
  facts_->os.clear();
  auto noOs = c.GetSignedDeviceInfo();
  ASSERT_FALSE(noOs);
  EXPECT_EQ(noOs.error().text(), kNoOperatingSystem);
}

TEST_F(DeviceClient, StoreAdapterForwards) {
  // This type derives from neither role interface, which shows that the adapter needs just the two
  // matching methods.
  struct Store {
    std::string last;
    Result<std::string> GetSecret(std::string_view k) { return "v:" + std::string(k); }
    Status SetSecret(std::string_view k, std::string_view v) {
      last = std::string(k) + "=" + std::string(v);
      return {};
    }
  };
  auto s = std::make_shared<Store>();
  SecretStoreRoles<Store> roles(s);
  EXPECT_EQ(*roles.GetSecret("a"), "v:a");
  ASSERT_TRUE(roles.SetSecret("k", "x"));
  EXPECT_EQ(s->last, "k=x");
}

}  // namespace
}  // namespace ombrix::device
