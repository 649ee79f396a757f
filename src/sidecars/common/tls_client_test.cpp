/*
 * Checks the sharing of contexts by comparing pointers: equal options under equal root variables
 * must give the same context, and a change of the verify flag, minimum version or root file
 * another one.
 */
#include "sidecars/common/tls_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace ombrix::sidecars {
namespace {

using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// The smart pointer takes over the reference the caller owns.
Context contextFor(const TlsClientOptions& options) { return {tlsClientContext(options), SSL_CTX_free}; }

// Dials share a context, but never one whose trusted roots came from other files.
TEST(TlsClientContext, SharedUntilTheRootsOrTheChecksDiffer) {
  ::setenv("SSL_CERT_FILE", "/nonexistent/roots-a.pem", 1);
  auto a = contextFor({.verify = true});
  auto again = contextFor({.verify = true});
  auto unchecked = contextFor({.verify = false});
  auto tls13 = contextFor({.verify = true, .minVersion = TLS1_3_VERSION});
  ::setenv("SSL_CERT_FILE", "/nonexistent/roots-b.pem", 1);
  auto b = contextFor({.verify = true});
  ::unsetenv("SSL_CERT_FILE");

  ASSERT_TRUE(a && again && unchecked && tls13 && b);
  // All five contexts are still held here, so no freed address can be reused and make two
  // different contexts look equal.
  EXPECT_EQ(a.get(), again.get());
  EXPECT_NE(a.get(), unchecked.get());
  EXPECT_NE(a.get(), tls13.get());
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(SSL_CTX_get_verify_mode(unchecked.get()), SSL_VERIFY_NONE);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(tls13.get()), TLS1_3_VERSION);
}

}  // namespace
}  // namespace ombrix::sidecars
