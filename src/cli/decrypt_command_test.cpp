// decrypt against a KMS of ours on loopback that checks every signature.
#include <openssl/rand.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/encrypted_value.h"
#include "cli/fake_kms.h"
#include "cli/fake_runtime.h"
#include "core/base64.h"
#include "log_capture.h"

namespace ombrix::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeKms;
using testing::Harness;
using testing::sealValue;

std::string randomBytes(std::size_t n) {
  std::string s(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(n));
  return s;
}

// Flips one bit of the decoded value at offset (negative: from the end).
std::string tampered(const std::string& sealed, long offset) {
  // The input must be valid base64, since the result is dereferenced unchecked; callers pass what
  // sealValue made.
  std::string raw = *base64Decode(sealed);
  // A negative offset wraps in unsigned arithmetic. Sealed "secret" decodes to 12 + 6 + 16 = 34
  // bytes, so -1 gives index 33, the last byte of the tag, while 0 hits the nonce and 12 the first
  // byte of ciphertext.
  raw[offset < 0 ? raw.size() + static_cast<std::size_t>(offset) : static_cast<std::size_t>(offset)] ^= 1;
  return base64Encode(raw);
}

// Gives each test its own fake KMS that knows one data key under key-1, and points the AWS
// environment variables at it. The variables belong to the whole process, so tests of this fixture
// can't run in parallel threads.
class Decrypt : public ::testing::Test {
 protected:
  Decrypt() : kms("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") {
    kms.addDataKey("key-1", blob, dataKey);
    set("AWS_ENDPOINT_URL_KMS", kms.url());
    set("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE");
    set("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
  }
  // A name may be in the list twice, as after a second set of the same variable; unsetting an
  // absent variable does nothing.
  ~Decrypt() override {
    for (auto& name : setNames) ::unsetenv(name.c_str());
  }
  // Tests should change variables through this method, because the destructor removes just the
  // names recorded here.
  void set(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    setNames.push_back(name);
  }
  // The value must already be sealed and base64 encoded; only the wrapped data key is encoded
  // here.
  std::string threeFields(const std::string& value) { return "ombrixencrypt:" + value + ":" + base64Encode(blob); }
  // Extends the three-field form, so the first three fields are built the same way in both.
  std::string fiveFields(const std::string& value, const std::string& key = "key-1",
                         const std::string& region = "eu-central-1") {
    return threeFields(value) + ":" + base64Encode(key) + ":" + base64Encode(region);
  }

  // Holds bytes that are not printable, to show that the wrapped key survives base64 and the JSON
  // request as binary data.
  std::string blob = "\x01\x02\x03 kms blob";
  // 32 bytes select AES-256-GCM. Blob and key are declared before the constructor body registers
  // them with the server.
  std::string dataKey = randomBytes(32);
  std::vector<std::string> setNames;
  FakeKms kms;
  Harness h;
};

TEST_F(Decrypt, OpensThreeFieldCiphertextWithKeyAndRegionFlags) {
  // A line break and a two-byte UTF-8 character check that the plaintext is printed byte for byte.
  std::string plain = "4111 1111 1111 1111\nsecond line \xc3\xa9";
  auto r = h.run({"decrypt", "-c", threeFields(sealValue(plain, dataKey)), "-k", "key-1", "-r", "us-east-2"});
  ASSERT_TRUE(r.status) << r.status.error().text();
  EXPECT_EQ(h.out.str(), plain + "\n");
  EXPECT_EQ(h.err.str(), "Decrypted data:\n");
  auto calls = kms.calls();
  ASSERT_EQ(calls.size(), 1u);
  // An empty problem means that the fake server found the request's signature correct.
  EXPECT_EQ(calls[0].signatureProblem, "");
  EXPECT_EQ(calls[0].keyID, "key-1");
  EXPECT_EQ(calls[0].region, "us-east-2");
  EXPECT_EQ(calls[0].accessKeyID, "AKIDEXAMPLE");
  // Runs without the agent.
  EXPECT_THAT(h.agent->commandCalls(), ::testing::IsEmpty());
}

TEST_F(Decrypt, FiveFieldCiphertextCarriesKeyAndRegion) {
  // Runs once without flags and once with flags that contradict the ciphertext; both have to use
  // the embedded key id and region.
  for (auto flags : {std::vector<std::string>{}, std::vector<std::string>{"--key", "other", "--region", "us-west-1"}}) {
    // A fresh harness per round keeps the output of one run out of the next comparison.
    Harness run;
    std::vector<std::string> words = {"decrypt", "--ciphertext", fiveFields(sealValue("", dataKey))};
    words.insert(words.end(), flags.begin(), flags.end());
    ASSERT_TRUE(run.run(words).status);
    EXPECT_EQ(run.out.str(), "\n");
  }
  // The server is shared by both rounds, so this loop checks the request of each.
  for (auto& call : kms.calls()) {
    EXPECT_EQ(call.keyID, "key-1");
    EXPECT_EQ(call.region, "eu-central-1");
  }
}

TEST_F(Decrypt, EveryAesKeySize) {
  // These are the three lengths cipherFor accepts, for AES-128, AES-192 and AES-256.
  for (std::size_t size : {16u, 24u, 32u}) {
    Harness run;
    // The blob differs per size, so that the server can tell the three data keys apart although
    // they share the key id "k".
    std::string key = randomBytes(size), b = "blob-" + std::to_string(size);
    kms.addDataKey("k", b, key);
    std::string text = "ombrixencrypt:" + sealValue("sized", key) + ":" + base64Encode(b) + ":" +
                       base64Encode("k") + ":" + base64Encode("ap-southeast-2");
    ASSERT_TRUE(run.run({"decrypt", "-c", text}).status) << size;
    EXPECT_EQ(run.out.str(), "sized\n");
  }
}

TEST_F(Decrypt, SessionTokenIsSentAndSigned) {
  set("AWS_SESSION_TOKEN", "session/token+value==");
  ASSERT_TRUE(h.run({"decrypt", "-c", fiveFields(sealValue("x", dataKey))}).status);
  ASSERT_EQ(kms.calls().size(), 1u);
  // The slash, plus and equals signs must arrive unchanged in the header, and the signature must
  // still match with the extra header present.
  EXPECT_EQ(kms.calls()[0].sessionToken, "session/token+value==");
  EXPECT_EQ(kms.calls()[0].signatureProblem, "");
}

// Walks through the checks of the command in turn: marker, field count, embedded fields, flags,
// data key, KMS and finally the value. Messages on the error stream and the returned error are
// compared separately, since several failures return an error without printing anything.
TEST_F(Decrypt, RefusesMalformedCiphertexts) {
  const std::string kNotOurs =
      "The ciphertext is not encrypted with the Ombrix Connector. Please use the --ciphertext flag to provide the "
      "ciphertext.\n";
  // A text with the marker but a wrong number of fields gets this shorter message, without the
  // hint about the flag.
  const std::string kShort = "The ciphertext is not encrypted with the Ombrix Connector.\n";
  std::string good = sealValue("secret", dataKey);
  struct Case {
    std::string name;
    std::vector<std::string> words;
    std::string err;
    std::string returned;
    // Tells whether the case gets as far as a request. The value is decoded only after KMS has
    // returned the data key, so even a value that is not base64 costs one call; a bad marker,
    // field count, key id, region or wrapped key costs none.
    bool kmsCalled = false;
  } cases[] = {
      {"no marker", {"decrypt", "-c", "plain text"}, kNotOurs, "invalid ciphertext"},
      {"marker in other case", {"decrypt", "-c", "OMBRIXENCRYPT:" + good + ":" + base64Encode(blob)}, kNotOurs,
       "invalid ciphertext"},
      {"marker alone", {"decrypt", "-c", "ombrixencrypt:"}, kShort, "invalid ciphertext"},
      {"four fields", {"decrypt", "-c", threeFields(good) + ":" + base64Encode("key-1")}, kShort, "invalid ciphertext"},
      {"six fields", {"decrypt", "-c", fiveFields(good) + ":x"}, kShort, "invalid ciphertext"},
      {"key id not base64", {"decrypt", "-c", threeFields(good) + ":key-1!:" + base64Encode("us-east-1")}, "",
       "invalid ciphertext"},
      {"region not base64", {"decrypt", "-c", threeFields(good) + ":" + base64Encode("key-1") + ":us-east-1"}, "",
       "invalid ciphertext"},
      {"no key", {"decrypt", "-c", threeFields(good), "-r", "us-east-1"},
       "The AWS KMS Key Id is required. Please provide it with the --key flag.\n", "missing AWS KMS Key Id"},
      {"no region", {"decrypt", "-c", threeFields(good), "-k", "key-1"},
       "The AWS KMS Key Region is required. Please provide it with the --region flag\n", "missing AWS KMS Key region"},
      {"data key not base64", {"decrypt", "-c", "ombrixencrypt:" + good + ":***", "-k", "key-1", "-r", "us-east-1"}, "",
       "invalid ciphertext"},
      {"value not base64", {"decrypt", "-c", fiveFields("not base64!")}, "", "illegal base64 data at input byte 3", true},
      {"value without a nonce", {"decrypt", "-c", fiveFields(base64Encode("elevenbytes"))}, "",
       "data not encrypted or not encryped with a nonce", true},
      {"nonce without a tag", {"decrypt", "-c", fiveFields(base64Encode("twelve bytes"))}, "",
       "cipher: message authentication failed", true},
      {"tampered ciphertext", {"decrypt", "-c", fiveFields(tampered(good, 12))}, "",
       "cipher: message authentication failed", true},
      {"tampered tag", {"decrypt", "-c", fiveFields(tampered(good, -1))}, "", "cipher: message authentication failed",
       true},
      {"tampered nonce", {"decrypt", "-c", fiveFields(tampered(good, 0))}, "", "cipher: message authentication failed",
       true},
      {"unknown data key",
       {"decrypt", "-c",
        "ombrixencrypt:" + good + ":" + base64Encode("other") + ":" + base64Encode("key-1") + ":" +
            base64Encode("us-east-1")},
       "", "InvalidCiphertextException: \n\tstatus code: 400", true},
      {"wrong key id", {"decrypt", "-c", fiveFields(good, "key-2")}, "",
       "IncorrectKeyException: The key ID in the request does not identify the key used\n\tstatus code: 400", true},
      // A ciphertext may not steer the signed request to another host.
      {"region that is no region", {"decrypt", "-c", fiveFields(good, "key-1", "evil.example/x")}, "",
       "invalid AWS region \"evil.example/x\""},
  };
  for (auto& c : cases) {
    Harness run;
    // The server counts calls over all cases, so only the difference belongs to this one.
    std::size_t before = kms.calls().size();
    auto r = run.run(c.words);
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().text(), c.returned) << c.name;
    EXPECT_EQ(run.err.str(), c.err) << c.name;
    // No failure may put anything on the output stream, not even part of a plaintext.
    EXPECT_EQ(run.out.str(), "") << c.name;
    EXPECT_EQ(kms.calls().size() - before, c.kmsCalled ? 1u : 0u) << c.name;
  }
}

TEST_F(Decrypt, KmsFailuresBecomeClearErrors) {
  // The ciphertext is valid throughout, so each failure below comes from the server's answer
  // alone.
  std::string text = fiveFields(sealValue("x", dataKey));
  struct Case {
    std::string name;
    int status;
    std::string body;
    // The expected text shows how the answer is reduced: "com.amazonaws.kms#AccessDeniedException"
    // loses all up to the hash, and an HTML body, which yields no type, becomes "KMS error". The
    // 20-byte data key passes the KMS step and is refused later, when a cipher is chosen for it.
    std::string returned;
  } cases[] = {
      {"access denied", 400,
       R"({"__type":"com.amazonaws.kms#AccessDeniedException","Message":"User is not authorized"})",
       "AccessDeniedException: User is not authorized\n\tstatus code: 400"},
      {"garbage error", 502, "<html>bad gateway</html>", "KMS error: \n\tstatus code: 502"},
      {"garbage answer", 200, "<html>", "kms: Decrypt response is not JSON"},
      {"no plaintext", 200, R"({"KeyId":"k"})", "kms: Decrypt response without a Plaintext"},
      {"plaintext not base64", 200, R"({"Plaintext":"%%%"})", "kms: Decrypt response: illegal base64 data at input byte 0"},
      {"data key of a wrong length", 200, R"({"Plaintext":")" + base64Encode(randomBytes(20)) + R"("})",
       "crypto/aes: invalid key size 20"},
  };
  for (auto& c : cases) {
    // Replaces the server's normal handling with a fixed status and body.
    kms.answerWith(c.status, c.body);
    Harness run;
    auto r = run.run({"decrypt", "-c", text});
    ASSERT_FALSE(r.status) << c.name;
    EXPECT_EQ(r.status.error().text(), c.returned) << c.name;
    // The "Decrypted data:" heading is printed only after success, so both streams stay empty.
    EXPECT_EQ(run.out.str() + run.err.str(), "") << c.name;
  }
}

// The three blocks build on one another through the environment: the second removes the
// credentials the first one changed, and the third puts valid ones back so that only the endpoint
// is wrong.
TEST_F(Decrypt, CredentialsAndEndpointFailures) {
  std::string text = fiveFields(sealValue("x", dataKey));
  {
    set("AWS_SECRET_ACCESS_KEY", "not-the-secret");
    Harness run;
    auto r = run.run({"decrypt", "-c", text});
    ASSERT_FALSE(r.status);
    // The server recomputes the signature with the secret it was constructed with, so a different
    // one on the client side shows up as a mismatch.
    EXPECT_THAT(r.status.error().text(), HasSubstr("InvalidSignatureException: signature mismatch"));
  }
  {
    ::unsetenv("AWS_ACCESS_KEY_ID");
    ::unsetenv("AWS_SECRET_ACCESS_KEY");
    // Captures the log, because the failed session is reported there and not on the command's
    // error stream.
    ombrix::testing::LogCapture logs;
    Harness run;
    auto r = run.run({"decrypt", "-c", text});
    ASSERT_FALSE(r.status);
    EXPECT_THAT(r.status.error().text(), HasSubstr("no AWS credentials found"));
    EXPECT_TRUE(logs.has("Error in DecryptKey new AWS session"));
  }
  {
    set("AWS_ACCESS_KEY_ID", "AKIDEXAMPLE");
    set("AWS_SECRET_ACCESS_KEY", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");
    set("AWS_ENDPOINT_URL_KMS", "http://127.0.0.1:9");
    Harness run;
    auto r = run.run({"decrypt", "-c", text});
    ASSERT_FALSE(r.status);
    // Only the start is compared, since the reason after it comes from libcurl and can vary.
    EXPECT_THAT(r.status.error().text(), HasSubstr("kms: request to http://127.0.0.1:9 failed"));
    EXPECT_EQ(run.out.str() + run.err.str(), "");
  }
}

TEST(EncryptedValue, DecryptsWithoutKms) {
  std::string key(16, 'k');
  // The qualifier is needed: plain Decrypt would name the fixture class above and not the
  // function.
  EXPECT_EQ(*cli::Decrypt(sealValue("hello", key), key), "hello");
  // A wrong key of a valid length gets past the choice of cipher and fails only at the tag check.
  EXPECT_EQ(cli::Decrypt(sealValue("hello", key), std::string(16, 'x')).error().text(),
            "cipher: message authentication failed");
  EXPECT_EQ(cli::Decrypt(sealValue("hello", key), "").error().text(), "crypto/aes: invalid key size 0");
}

}  // namespace
}  // namespace ombrix::cli
