#pragma once
// Test helpers: injected facts, throwaway EC keys, Base64 decoding, signature checks.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "core/error.h"
#include "device/system_facts.h"

namespace ombrix::device::testing {

// Rows as given; a set error replaces that query's rows.
struct FakeFacts : SystemFacts {
  std::vector<ComputerSystemRow> computerSystem{{"Dell Inc.", "Latitude 7440", "0C44"}};
  std::vector<BIOSRow> bios{{"SN-1", "1.2.3"}};
  std::vector<ComputerSystemProductRow> product{{"4C4C4544-0042"}};
  std::vector<OperatingSystemRow> os{{"Debian", "12", "6.1.0", "/dev/sda1", "box", std::nullopt}};
  std::optional<Error> computerSystemError, biosError, productError, osError;

  template <class T>
  static Result<T> answer(const T& rows, const std::optional<Error>& e) {
    if (e) return std::unexpected(*e);
    return rows;
  }
  Result<std::vector<ComputerSystemRow>> ComputerSystem() const override {
    return answer(computerSystem, computerSystemError);
  }
  Result<std::vector<BIOSRow>> BIOS() const override { return answer(bios, biosError); }
  Result<std::vector<ComputerSystemProductRow>> ComputerSystemProduct() const override {
    return answer(product, productError);
  }
  Result<std::vector<OperatingSystemRow>> OperatingSystem() const override { return answer(os, osError); }
};

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// curve: an OpenSSL group name such as "P-256" or "secp256k1".
Key newECKey(const char* curve);
// "EC PRIVATE KEY" (SEC 1) or "PRIVATE KEY" (PKCS#8).
std::string sec1Pem(EVP_PKEY* key);
std::string pkcs8Pem(EVP_PKEY* key);
std::string relabel(std::string pem, std::string_view from, std::string_view to);

// Whether `signatureBase64` is a DER ECDSA signature of SHA-256(message) by `key`.
bool verifies(EVP_PKEY* key, std::string_view message, std::string_view signatureBase64);

}  // namespace ombrix::device::testing
