#include "sidecars/mysql/certificate_stock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace ombrix::sidecars::mysql {
namespace {

using namespace std::chrono_literals;

bool waitFor(auto done) {
  for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Certificates come from the stock while it lasts, are signed on the spot after, and the stock
// fills again; no two are alike, and all carry the one key.
TEST(CertificateStock, EveryCertificateIsNewWhetherStockedOrSignedOnTheSpot) {
  auto key = GenerateRsaKey(2048);
  ASSERT_TRUE(key) << key.error().text();
  constexpr std::size_t kSize = 3;
  CertificateStock stock(*key, kSize);
  ASSERT_TRUE(waitFor([&] { return stock.Ready() == kSize; }));

  std::set<std::string> seen;
  for (std::size_t i = 0; i < 2 * kSize; ++i) {
    auto cert = stock.Take();
    ASSERT_TRUE(cert) << cert.error().text();
    EXPECT_EQ(cert->privateKey, *key);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert->certificate.get()), key->get()), 1);
    seen.insert(cert->der);
  }
  EXPECT_EQ(seen.size(), 2 * kSize);
  EXPECT_TRUE(waitFor([&] { return stock.Ready() == kSize; }));
  auto after = stock.Take();
  ASSERT_TRUE(after);
  EXPECT_FALSE(seen.contains(after->der));
}

// A stopped stock fills no more (one signature under way may still land), yet still gives
// certificates.
TEST(CertificateStock, AfterStopCertificatesAreSignedOnTheSpot) {
  auto key = GenerateRsaKey(2048);
  ASSERT_TRUE(key) << key.error().text();
  CertificateStock stock(*key, 1000);
  stock.Stop();
  const auto ready = stock.Ready();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(stock.Ready(), ready + 1);
  EXPECT_TRUE(stock.Take());
}

}  // namespace
}  // namespace ombrix::sidecars::mysql
