/*
 * Checks the header rules on whole sets of fields. Name and value pairs become Beast fields, a
 * rule is applied, and the result is read back as pairs in order. Comparing complete lists also
 * catches a header that was lost, left behind or duplicated.
 */
#include "sidecars/http/codec/headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix::sidecars::http {
namespace {

namespace bhttp = boost::beast::http;
using Lines = std::vector<std::pair<std::string, std::string>>;

// insert() adds a line even when the name is already there; set() would replace it, and the cases
// with repeated headers would test nothing.
bhttp::fields make(const Lines& lines) {
  bhttp::fields f;
  for (auto& [k, v] : lines) f.insert(k, v);
  return f;
}

Lines lines(const bhttp::fields& f) {
  Lines out;
  for (auto& h : f) out.emplace_back(std::string(h.name_string()), std::string(h.value()));
  return out;
}

// The second case spreads Connection over two lines, with stray spaces and names in another case
// than the headers they remove. The third has no Connection line at all, so the fixed set alone
// must do the work and still leave Content-Length.
TEST(HttpHeaders, RemovesHopByHopAndWhatConnectionNames) {
  struct Case {
    Lines in, out;
  } cases[] = {
      {{{"Connection", "keep-alive, X-Drop"}, {"X-Drop", "1"}, {"X-Keep", "2"}}, {{"X-Keep", "2"}}},
      {{{"Connection", "close"}, {"connection", " x-a ,x-b"}, {"X-A", "1"}, {"x-b", "2"}, {"Host", "h"}},
       {{"Host", "h"}}},
      {{{"Keep-Alive", "timeout=5"}, {"Proxy-Connection", "keep-alive"}, {"Proxy-Authenticate", "Basic"},
        {"Proxy-Authorization", "Basic eA=="}, {"TE", "trailers"}, {"Trailer", "X-Sum"},
        {"Transfer-Encoding", "chunked"}, {"Upgrade", "h2c"}, {"Content-Length", "3"}},
       {{"Content-Length", "3"}}},
      {{{"X-Plain", "v"}}, {{"X-Plain", "v"}}},
  };
  for (auto& c : cases) {
    auto f = make(c.in);
    removeHopByHop(f);
    EXPECT_EQ(lines(f), c.out);
  }
}

TEST(HttpHeaders, UpgradeNeedsBothHeaders) {
  // The token is second in the list and capitalised, so both the splitting and the case-blind
  // comparison are needed.
  EXPECT_TRUE(wantsUpgrade(make({{"Connection", "keep-alive, Upgrade"}, {"Upgrade", "websocket"}})));
  EXPECT_FALSE(wantsUpgrade(make({{"Upgrade", "websocket"}})));
  EXPECT_FALSE(wantsUpgrade(make({{"Connection", "upgrade"}})));
}

TEST(HttpHeaders, AppendsClientToForwardedFor) {
  struct Case {
    Lines in;
    const char* out;
  } cases[] = {
      {{}, "127.0.0.1"},
      {{{"X-Forwarded-For", "10.0.0.1"}}, "10.0.0.1, 127.0.0.1"},
      {{{"X-Forwarded-For", "10.0.0.1, 10.0.0.2"}, {"x-forwarded-for", "10.0.0.3"}},
       "10.0.0.1, 10.0.0.2, 10.0.0.3, 127.0.0.1"},
  };
  for (auto& c : cases) {
    auto f = make(c.in);
    appendForwardedFor(f, "127.0.0.1");
    // Comparing the full list proves that two earlier lines in different spellings end up as a
    // single one.
    EXPECT_EQ(lines(f), (Lines{{"X-Forwarded-For", c.out}}));
  }
}

// The client's user name comes twice and in other spellings, so replacing just one line or an
// exact match would leave a forged value behind.
TEST(HttpHeaders, CredentialsReplaceWhatTheClientSent) {
  auto f = make({{"x-ombrix-user-username", "mallory"}, {"X-Ombrix-User-Username", "again"},
                 {"X-OMBRIX-USER-PASSWORD", "guess"}, {"Accept", "*/*"}});
  ASSERT_TRUE(setCredentials(f, "alice", "pa ss"));
  EXPECT_EQ(lines(f), (Lines{{"Accept", "*/*"}, {"X-Ombrix-User-Username", "alice"},
                             {"X-Ombrix-User-Password", "pa ss"}}));
  // The last value needs its length of 3 spelled out: as a plain C string it would stop at the NUL
  // and become "a", which is valid.
  std::string_view bads[] = {"a\r\nX-Injected: 1", "a\nb", std::string_view("a\0b", 3)};
  for (auto bad : bads) {
    auto g = make({});
    auto st = setCredentials(g, "alice", bad);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid header field value for X-Ombrix-User-Password");
    // The refused value must not show up in the error text, since it may be a password.
    EXPECT_EQ(st.error().text().find(std::string(bad)), std::string::npos);
  }
}

}  // namespace
}  // namespace ombrix::sidecars::http
