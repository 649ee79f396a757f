#pragma once
// Header rules of the reverse proxy: what a hop may not pass on, and what the proxy adds.
#include <boost/beast/http/fields.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace ombrix::sidecars::http {

inline constexpr std::string_view kUsernameHeader = "X-Ombrix-User-Username";
inline constexpr std::string_view kPasswordHeader = "X-Ombrix-User-Password";

// The comma-separated tokens over every line of one header, trimmed, empty ones left out.
std::vector<std::string> headerTokens(const boost::beast::http::fields& fields, boost::beast::http::field name);

// The Connection header names the request's upgrade (and an Upgrade header says to what).
bool wantsUpgrade(const boost::beast::http::fields& fields);

// Removes the headers that belong to one connection: those the Connection header names,
// then the standard hop-by-hop set.
void removeHopByHop(boost::beast::http::fields& fields);

// Appends the client's address to X-Forwarded-For, joining earlier values into one line.
void appendForwardedFor(boost::beast::http::fields& fields, std::string_view clientIp);

// Replaces whatever the client sent under either credential header. A value that could
// not travel as one header (line breaks, NUL) is refused, never sent.
Status setCredentials(boost::beast::http::fields& fields, std::string_view username, std::string_view password);

}  // namespace ombrix::sidecars::http
