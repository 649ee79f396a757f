/*
 * Runs checkRequest over a table of request heads and compares the status of the refusal, with 0
 * for a request that passes. Accepted forms come first, then the refused ones. The checks run in a
 * fixed order (transfer coding, CONNECT, Host count, own address, fetch site, origin), so a row
 * that breaks several rules gets the status of the first.
 */
#include "sidecars/http/codec/request_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace ombrix::sidecars::http {
namespace {

namespace bhttp = boost::beast::http;
using Lines = std::vector<std::pair<std::string, std::string>>;

constexpr int kPort = 8090;
// Used by rows that test something other than the Host, so that the Host checks pass and the rule
// in question is reached.
const std::pair<std::string, std::string> kOwnHost{"Host", "127.0.0.1:8090"};

TEST(HttpRequestGuard, RefusesWhatAForeignPageOrABrokenFramingSends) {
  struct Case {
    const char* name;
    bhttp::verb method;
    std::string target;
    // A list of pairs, so a name can occur twice. Transfer-Encoding "gzip, chunked" and the same
    // header split over two lines both give two codings, and an empty value gives none; the guard
    // wants exactly one.
    Lines headers;
    int status;  // 0: passes
    // Last and with a default, so that only the row for port 80 sets it. There "localhost" without
    // a port is accepted, while on 8090 an address without its port gets 421.
    int port = kPort;
  } cases[] = {
      {"own address", bhttp::verb::get, "/", {kOwnHost}, 0},
      {"localhost", bhttp::verb::get, "/", {{"Host", "LocalHost:8090"}}, 0},
      {"ipv6 loopback", bhttp::verb::get, "/", {{"Host", "[::1]:8090"}}, 0},
      {"default port left out", bhttp::verb::get, "/", {{"Host", "localhost"}}, 0, 80},
      {"typed URL", bhttp::verb::get, "/", {kOwnHost, {"Sec-Fetch-Site", "none"}}, 0},
      {"same-origin form post", bhttp::verb::post, "/login",
       {kOwnHost, {"Origin", "http://127.0.0.1:8090"}, {"Sec-Fetch-Site", "same-origin"},
        {"Content-Type", "application/x-www-form-urlencoded"}}, 0},
      {"own form post from a no-referrer page", bhttp::verb::post, "/",
       {kOwnHost, {"Origin", "null"}, {"Sec-Fetch-Site", "same-origin"}}, 0},
      {"another of its own names", bhttp::verb::put, "/",
       {{"Host", "localhost:8090"}, {"Origin", "http://[::1]:8090"}}, 0},
      {"chunked body", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", "Chunked"}}, 0},
      {"absolute own target", bhttp::verb::get, "http://localhost:8090/x?y", {kOwnHost}, 0},
      {"asterisk", bhttp::verb::options, "*", {kOwnHost}, 0},

      {"rebound name", bhttp::verb::get, "/", {{"Host", "attacker.example:8090"}}, 421},
      {"other port", bhttp::verb::get, "/", {{"Host", "127.0.0.1:8091"}}, 421},
      {"port left out", bhttp::verb::get, "/", {{"Host", "127.0.0.1"}}, 421},
      {"trailing dot", bhttp::verb::get, "/", {{"Host", "localhost.:8090"}}, 421},
      {"user part", bhttp::verb::get, "/", {{"Host", "a@127.0.0.1:8090"}}, 421},
      {"absolute foreign target", bhttp::verb::get, "http://attacker.example:8090/", {kOwnHost}, 421},
      {"absolute https target", bhttp::verb::get, "https://127.0.0.1:8090/", {kOwnHost}, 421},
      {"no Host", bhttp::verb::get, "/", {}, 400},
      {"two Hosts", bhttp::verb::get, "/", {kOwnHost, kOwnHost}, 400},
      {"CONNECT", bhttp::verb::connect, "127.0.0.1:8090", {kOwnHost}, 405},
      {"gzip alone", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", "gzip"}}, 400},
      {"gzip then chunked", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", "gzip, chunked"}}, 400},
      {"chunked not last", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", "chunked, gzip"}}, 400},
      {"split over lines", bhttp::verb::post, "/",
       {kOwnHost, {"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}, 400},
      {"chunked twice", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", "chunked,chunked"}}, 400},
      {"empty coding", bhttp::verb::post, "/", {kOwnHost, {"Transfer-Encoding", ""}}, 400},
      {"cross-site", bhttp::verb::get, "/", {kOwnHost, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"foreign origin", bhttp::verb::post, "/", {kOwnHost, {"Origin", "http://attacker.example"}}, 403},
      {"opaque origin", bhttp::verb::post, "/", {kOwnHost, {"Origin", "null"}}, 403},
      {"opaque origin of another site", bhttp::verb::post, "/",
       {kOwnHost, {"Origin", "null"}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"origin on another port", bhttp::verb::post, "/", {kOwnHost, {"Origin", "http://127.0.0.1:8091"}}, 403},
      {"origin over https", bhttp::verb::post, "/", {kOwnHost, {"Origin", "https://127.0.0.1:8090"}}, 403},
      {"second origin", bhttp::verb::post, "/",
       {kOwnHost, {"Origin", "http://127.0.0.1:8090"}, {"Origin", "http://attacker.example"}}, 403},
  };
  for (auto& c : cases) {
    // Adds the row's name to a failure message, which would otherwise not tell the rows apart.
    SCOPED_TRACE(c.name);
    bhttp::request_header<> head;
    head.method(c.method);
    head.target(c.target);
    // Beast writes HTTP/1.1 as 11.
    head.version(11);
    // insert() keeps repeated headers as separate lines, which the rows with two Hosts or two
    // Origins rely on.
    for (auto& [k, v] : c.headers) head.insert(k, v);
    auto refusal = checkRequest(head, c.port);
    // The detail is printed on a mismatch because several rules share the statuses 400 and 403.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << (refusal ? refusal->detail : "");
  }
}

}  // namespace
}  // namespace ombrix::sidecars::http
