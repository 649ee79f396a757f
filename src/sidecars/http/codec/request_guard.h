#pragma once
// Which requests the local HTTP proxy turns away before the Connector hears of them.
#include <boost/beast/http/message.hpp>

#include <optional>
#include <string>

namespace ombrix::sidecars::http {

struct Refusal {
  int status;           // 400, 403, 405 or 421
  std::string reason;   // "Misdirected Request", as in the status line
  std::string detail;   // one short line for the body and the log
};

// A web page in the user's browser reaches the proxy too: cross-site, or under a foreign Host
// after DNS rebinding. Those are refused, as are framings and methods the proxy cannot carry.
// ownPort: the port the proxy listens on. Needs the request head alone, no body byte.
std::optional<Refusal> checkRequest(const boost::beast::http::request_header<>& head, int ownPort);

}  // namespace ombrix::sidecars::http
