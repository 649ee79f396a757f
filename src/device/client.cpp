/*
 * Signs with a key that is read from the secret reader for each message and replaces that key
 * through the secret writer after a fetch. The client caches no key text, so when both roles share
 * one store, a newly stored key serves the next signature. Errors from each step go back to the
 * caller.
 */
#include "device/client.h"

#include <openssl/crypto.h>

#include <utility>

#include "core/log.h"
#include "device/linux_system_facts.h"
#include "device/signer.h"

namespace ombrix::device {
namespace {

// Key text is wiped when it goes out of scope.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

// A null `facts` falls back to LinuxSystemFacts. `reader` must be non-null before signing and
// `writer` before storing.
DeviceTrustClient::DeviceTrustClient(FetchKey fetchKey, std::shared_ptr<SecretReader> reader,
                                     std::shared_ptr<SecretWriter> writer, std::shared_ptr<const SystemFacts> facts,
                                     Host host)
    : fetchKey_(std::move(fetchKey)),
      reader_(std::move(reader)),
      writer_(std::move(writer)),
      facts_(facts ? std::move(facts) : std::make_shared<LinuxSystemFacts>()),
      host_(std::move(host)) {}

Result<std::string> DeviceTrustClient::GetDeviceInfo() const { return device::GetDeviceInfo(*facts_, host_); }

Result<std::string> DeviceTrustClient::SignMessage(std::string_view text) const {
  auto stored = reader_->GetSecret(kDeviceTrustPrivateKey);
  if (!stored) return fail(stored.error());
  Wiped key{std::move(*stored)};
  // An empty stored value gets its own error before PEM decoding is tried.
  if (key.text.empty()) return fail(kNoCredentials);
  return signWithPemKey(key.text, text);
}

Result<SignedDeviceInfo> DeviceTrustClient::GetSignedDeviceInfo() const {
  auto info = GetDeviceInfo();
  if (!info) return fail(info.error());
  // The signature covers the Base64 text, not the JSON inside it.
  auto sig = SignMessage(*info);
  if (!sig) return fail(sig.error());
  return SignedDeviceInfo{std::move(*info), std::move(*sig)};
}

Status DeviceTrustClient::FetchAndStoreDeviceTrustPrivateKey() const {
  auto hw = collectHardwareInfo(*facts_);
  if (!hw) return fail(hw.error());
  if (!fetchKey_) return fail("device trust key source is not set");
  auto fetched = fetchKey_(hw->SerialNumber);
  if (!fetched) return fail(fetched.error());
  Wiped key{std::move(*fetched)};
  // Writing comes last, so a failed lookup or fetch leaves the stored key in place.
  if (auto st = writer_->SetSecret(kDeviceTrustPrivateKey, key.text); !st) return st;
  log::debug("Stored device trust private key in keyring");
  return {};
}

}  // namespace ombrix::device
