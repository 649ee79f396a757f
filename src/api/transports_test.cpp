/*
 * Exercises the error translation, the two header-adding transports, the TCP probe and the
 * extraction of a URL's host. FakeTransport replaces the network and records the requests it
 * receives, while FixedProbe and FakeTokens return preset answers. This lets a test check the
 * outcome and also whether a collaborator was asked at all. Only the TCP probe test opens real
 * sockets, and it stays on loopback.
 */
#include "api/transports.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "api/fake_transport.h"
#include "log_capture.h"

namespace ombrix::api {
namespace {

using testing::FakeTransport;
using ombrix::testing::LogCapture;

// The call counter lets tests prove that reachability is asked about only after a failed lookup of
// the API host.
struct FixedProbe : NetworkProbe {
  explicit FixedProbe(bool up) : up(up) {}
  bool Reachable() override {
    ++calls;
    return up;
  }
  bool up;
  int calls = 0;
};

struct FakeTokens : TokenSource {
  Result<std::string> token;
  int calls = 0;
  Result<std::string> GetToken() override {
    ++calls;
    return token;
  }
};

HttpRequest requestTo(const std::string& url) {
  HttpRequest r;
  r.url = url;
  return r;
}

TEST(ApiWrapRoundTripError, TranslatesStatuses) {
  struct Case {
    long status;
    const char* error;  // nullptr: passed on
    const char* logged;
  };
  std::vector<Case> cases = {
      {200, nullptr, nullptr},
      {401, "secret not found in keyring", nullptr},
      {404, "not found", nullptr},
      {503, "internal error", "Status is not 200: 503"},
      {500, "internal error", "Status is not 200: 500"},
      {302, "internal error", "Status is not 200: 302"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each row keeps one row's log lines from satisfying the next row's check.
    LogCapture logs;
    FakeTransport t([&](const HttpRequest&) { return HttpResponse{c.status, {}, "body"}; });
    FixedProbe probe(true);
    auto r = wrapRoundTripError(t, requestTo("https://api.test/x"), probe);
    if (!c.error) {
      ASSERT_TRUE(r) << c.status;
      EXPECT_EQ(r->body, "body");
    } else {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error().text(), c.error);
    }
    if (c.logged) {
      EXPECT_TRUE(logs.has(c.logged)) << logs.text();
    }
    // A response with any of these statuses means the server was reached, so the probe must stay
    // unused.
    EXPECT_EQ(probe.calls, 0);
  }
}

TEST(ApiWrapRoundTripError, LookupFailureOfTheApiHostProbesTheInternet) {
  FakeTransport t([](const HttpRequest&) -> Result<HttpResponse> {
    // The host in this message equals the host of the request URL, which is what makes it count as
    // a failed lookup of the API itself.
    return fail("Post \"https://api.test/x\": dial tcp: lookup api.test: no such host");
  });
  for (bool up : {false, true}) {
    FixedProbe probe(up);
    auto r = wrapRoundTripError(t, requestTo("https://api.test/x"), probe);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), up ? "failed to communicate with the Ombrix Control Plane"
                                   : "you are not connected to the internet");
    EXPECT_EQ(probe.calls, 1);
  }
}

TEST(ApiWrapRoundTripError, OtherTransportErrorsAreLoggedAndKept) {
  LogCapture logs;
  FakeTransport t([](const HttpRequest&) -> Result<HttpResponse> {
    // The unresolved name is proxy.corp while the URL names api.test, so the lookup text is not
    // found in the error and the error must come back word for word.
    return fail("Post \"https://api.test/x\": dial tcp: lookup proxy.corp: no such host");
  });
  FixedProbe probe(true);
  auto r = wrapRoundTripError(t, requestTo("https://api.test/x"), probe);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Post \"https://api.test/x\": dial tcp: lookup proxy.corp: no such host");
  EXPECT_EQ(probe.calls, 0);
  EXPECT_TRUE(logs.has("Failed to make request"));
}

TEST(ApiTokenTransport, NoTokenNoRequest) {
  for (const char* text : {"secret not found in keyring", "token expired", "token not found"}) {
    auto inner = std::make_shared<FakeTransport>();
    auto tokens = std::make_shared<FakeTokens>();
    tokens->token = fail(text);
    TokenTransport t(inner, "0.5.5", tokens, std::make_shared<FixedProbe>(true));
    auto r = t.RoundTrip(requestTo("https://api.test/x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), text);
    // An empty request list proves that the token's error was returned before anything was sent.
    EXPECT_TRUE(inner->requests().empty());
  }
}

TEST(ApiTokenTransport, AddsIdentityAndClientHeaders) {
  auto inner = std::make_shared<FakeTransport>([](const HttpRequest&) { return HttpResponse{200, {}, ""}; });
  auto tokens = std::make_shared<FakeTokens>();
  tokens->token = std::string("tok-1");
  TokenTransport t(inner, "0.5.5", tokens, std::make_shared<FixedProbe>(true));
  auto req = requestTo("https://api.test/x");
  // The stale token uses a lower-case header name, so this also checks that names match without
  // regard to case and that the old value is replaced.
  req.headers = {{"x-ombrix-auth-token", "stale"}, {"Content-Type", "application/proto"}};
  ASSERT_TRUE(t.RoundTrip(req));
  auto sent = inner->requests().at(0);
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Auth-Token"), "tok-1");
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Client-Version"), "0.5.5");
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Client-Platform"), "desktop");
  EXPECT_EQ(findHeader(sent.headers, "Content-Type"), "application/proto");
  // findHeader gives an empty string for an absent header, so this shows that the token variant
  // sends no API key.
  EXPECT_EQ(findHeader(sent.headers, "X-API-Key"), "");
  // findHeader yields a single value and could hide a duplicate, so the entries still under the
  // old spelling are counted as well.
  EXPECT_EQ(std::count_if(sent.headers.begin(), sent.headers.end(),
                          [](auto& h) { return h.first == "x-ombrix-auth-token"; }),
            0);
}

TEST(ApiApiKeyTransport, AddsKeyAndTranslates) {
  // Answering 401 tests both halves at once: the request must arrive with its headers, and the
  // reply must still be translated.
  auto inner = std::make_shared<FakeTransport>([](const HttpRequest&) { return HttpResponse{401, {}, ""}; });
  ApiKeyTransport t(inner, "0.5.5", "key-1", std::make_shared<FixedProbe>(true));
  auto r = t.RoundTrip(requestTo("https://api.test/x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "secret not found in keyring");
  auto sent = inner->requests().at(0);
  EXPECT_EQ(findHeader(sent.headers, "X-API-Key"), "key-1");
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Client-Version"), "0.5.5");
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Client-Platform"), "desktop");
  EXPECT_EQ(findHeader(sent.headers, "X-Ombrix-Auth-Token"), "");
}

TEST(ApiTcpProbe, DialsLoopback) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays zero from the initialiser, so the kernel picks a free one at bind; getsockname
  // then reads back which.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);

  // No accept is needed: the kernel completes the connection from the listen backlog.
  EXPECT_TRUE(TcpProbe("127.0.0.1:" + std::to_string(port)).Reachable());
  ::close(fd);
  // With the listener closed, the same port refuses the connection.
  EXPECT_FALSE(TcpProbe("127.0.0.1:" + std::to_string(port)).Reachable());
  // An address without a port must report unreachable.
  EXPECT_FALSE(TcpProbe("no-port").Reachable());
}

TEST(ApiHttpTransport, UrlHost) {
  // The cases drop, in turn, the path, the port, the brackets of an IPv6 literal and the user
  // information before the "@".
  EXPECT_EQ(urlHost("https://api.ombrix.com/x"), "api.ombrix.com");
  EXPECT_EQ(urlHost("http://localhost:8089/desktop.api.v1.A/B"), "localhost");
  EXPECT_EQ(urlHost("http://[::1]:8089/x"), "::1");
  EXPECT_EQ(urlHost("http://u:p@h.test"), "h.test");
}

}  // namespace
}  // namespace ombrix::api
