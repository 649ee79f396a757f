#pragma once
// Test-only: a KMS on loopback that checks each request's Signature Version 4 against the
// credentials it was given and answers Decrypt for the data keys it knows; and the sealing
// side of a Connector, to make ciphertexts.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/fake_connect_server.h"

namespace ombrix::cli::testing {

struct KmsCall {
  std::string keyID;        // as sent
  std::string region;       // of the signature's scope
  std::string accessKeyID;  // of the signature's scope
  std::string sessionToken;
  std::string signatureProblem;  // empty: the signature is valid
};

class FakeKms {
 public:
  FakeKms(std::string accessKeyID, std::string secretAccessKey);
  // "http://127.0.0.1:<port>"
  std::string url() const { return server_.url(); }

  // Decrypt of blob under keyID gives dataKey.
  void addDataKey(const std::string& keyID, const std::string& blob, const std::string& dataKey);
  // Every request gets this answer instead (after the signature check).
  void answerWith(int status, std::string body);

  std::vector<KmsCall> calls() const;

 private:
  api::testing::FakeResponse handle(const api::testing::RecordedRequest& r);

  std::string accessKeyID_, secretAccessKey_;
  struct DataKey {
    std::string keyID, blob, dataKey;
  };
  mutable std::mutex mu_;
  std::vector<DataKey> keys_;
  std::optional<api::testing::FakeResponse> fixed_;
  std::vector<KmsCall> calls_;
  api::testing::FakeConnectServer server_;
};

// base64(nonce || AES-GCM ciphertext || tag) of plaintext under dataKey, as a Connector writes it.
std::string sealValue(const std::string& plaintext, const std::string& dataKey);

}  // namespace ombrix::cli::testing
