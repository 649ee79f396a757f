/*
 * Checks how a host and a TLS config value become a target, and which hosts are refused with which
 * words. Both tests are tables run through newTarget, so parseTarget is covered with the scheme
 * that newTarget puts in front. The first compares the fields of accepted targets, the second the
 * full error text.
 */
#include "sidecars/http/codec/target.h"

#include <gtest/gtest.h>

namespace ombrix::sidecars::http {
namespace {

TEST(HttpTarget, FormsAddressAndTlsSettingsByConfigValue) {
  struct Case {
    const char* remote;
    bool smart;
    const char* tls;
    const char* scheme, *host, *dial, *serverName;
    // Rows with "disabled" still expect verify to be true: that mode leaves the TLS options alone,
    // so the default shows. The rows with "" and "Disabled" expect https with verification, which
    // pins that only the exact lower-case word turns TLS off.
    bool verify;
  } cases[] = {
      {"conn.example:8443", false, "disabled", "http", "conn.example:8443", "conn.example:8443", "conn.example", true},
      {"conn.example:8443", false, "insecure-skip-verify", "https", "conn.example:8443", "conn.example:8443",
       "conn.example", false},
      {"conn.example:8443", false, "", "https", "conn.example:8443", "conn.example:8443", "conn.example", true},
      {"conn.example:8443", false, "Disabled", "https", "conn.example:8443", "conn.example:8443", "conn.example", true},
      {"conn.example:8443", true, "verify", "https", "web1.conn.example:8443", "web1.conn.example:8443",
       "web1.conn.example", true},
      {"[::1]:8443", false, "verify", "https", "[::1]:8443", "[::1]:8443", "::1", true},
      // Without a port only the verifying mode fails; the others dial the scheme's port.
      {"conn.example", false, "disabled", "http", "conn.example", "conn.example:80", "conn.example", true},
      {"conn.example", false, "insecure-skip-verify", "https", "conn.example", "conn.example:443", "conn.example",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.remote) + " " + c.tls);
    auto t = newTarget(targetHost(c.remote, c.smart, "web1"), c.tls);
    // Stops the test here, since the checks below read through t.
    ASSERT_TRUE(t) << t.error().text();
    EXPECT_EQ(t->scheme, c.scheme);
    EXPECT_EQ(t->tls, std::string(c.scheme) == "https");
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->dialAddress, c.dial);
    EXPECT_EQ(t->tlsOptions.serverName, c.serverName);
    EXPECT_EQ(t->tlsOptions.verify, c.verify);
  }
}

TEST(HttpTarget, RefusesAddressesThatAreNotOneHost) {
  struct Case {
    const char* remote;
    const char* tls;
    // Compared as a whole, so the scheme inside the quoted address also shows which mode was
    // applied.
    const char* error;
  } cases[] = {
      {"conn.example", "verify", "address conn.example: missing port in address"},
      {"conn example:1", "disabled", "parse \"http://conn example:1\": invalid character \" \" in host name"},
      {"conn.example:12ab", "disabled", "parse \"http://conn.example:12ab\": invalid port \":12ab\" after host"},
      {"evil.example/x?:1", "disabled", "parse \"http://evil.example/x?:1\": invalid character \"/\" in host name"},
      {"user@conn:1", "insecure-skip-verify", "parse \"https://user@conn:1\": invalid character \"@\" in host name"},
      {"[::1:80", "disabled", "parse \"http://[::1:80\": missing ']' in host"},
      {"conn\r\n:1", "disabled", "parse \"http://conn\r\n:1\": net/url: invalid control character in URL"},
  };
  for (auto& c : cases) {
    // The remote goes in directly, without targetHost, so the quoted address is the table's text
    // behind the scheme.
    auto t = newTarget(c.remote, c.tls);
    ASSERT_FALSE(t) << c.remote;
    EXPECT_EQ(t.error().text(), c.error);
  }
}

}  // namespace
}  // namespace ombrix::sidecars::http
