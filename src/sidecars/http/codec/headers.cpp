/*
 * Reads and rewrites Beast header fields, whose names are looked up without regard to case. The
 * upgrade check and the hop-by-hop removal both read Connection through headerTokens. Since the
 * removal erases Connection and Upgrade, wantsUpgrade has to be asked before it.
 */
#include "sidecars/http/codec/headers.h"

#include <boost/beast/core/string.hpp>

namespace ombrix::sidecars::http {
namespace bhttp = boost::beast::http;
namespace {

constexpr std::string_view kForwardedFor = "X-Forwarded-For";

constexpr std::string_view kHopByHop[] = {
    "Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade",
};

boost::beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A line break would end the header early and let the rest of the value pass as another header.
bool validValue(std::string_view v) {
  for (char c : v)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

}  // namespace

// The lines "a,, b" and "c" give a, b and c. Tokens are copies, so they stay valid when the fields
// are changed.
std::vector<std::string> headerTokens(const bhttp::fields& fields, bhttp::field name) {
  std::vector<std::string> out;
  auto range = fields.equal_range(name);
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view v(it->value().data(), it->value().size());
    while (!v.empty()) {
      auto comma = v.find(',');
      auto token = trim(v.substr(0, comma));
      if (!token.empty()) out.emplace_back(token);
      // Without a comma the token was the rest of the line, so there is nothing left to step over.
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool wantsUpgrade(const bhttp::fields& fields) {
  if (fields.find(bhttp::field::upgrade) == fields.end()) return false;
  for (auto& t : headerTokens(fields, bhttp::field::connection))
    if (boost::beast::iequals(bsv(t), "upgrade")) return true;
  return false;
}

void removeHopByHop(bhttp::fields& fields) {
  // Must come first: the loop below erases Connection, and with it the list of further names to
  // remove.
  for (auto& t : headerTokens(fields, bhttp::field::connection)) fields.erase(bsv(t));
  for (auto name : kHopByHop) fields.erase(bsv(name));
}

void appendForwardedFor(bhttp::fields& fields, std::string_view clientIp) {
  std::string prior;
  auto range = fields.equal_range(bsv(kForwardedFor));
  for (auto it = range.first; it != range.second; ++it) {
    if (!prior.empty()) prior += ", ";
    prior.append(it->value().data(), it->value().size());
  }
  if (!prior.empty()) prior += ", ";
  prior += clientIp;
  fields.set(bsv(kForwardedFor), prior);
}

Status setCredentials(bhttp::fields& fields, std::string_view username, std::string_view password) {
  // Both values are checked before either is set, so a refusal leaves the fields unchanged. The
  // error names the header but not the value, which keeps a password out of messages.
  if (!validValue(username)) return fail("invalid header field value for " + std::string(kUsernameHeader));
  if (!validValue(password)) return fail("invalid header field value for " + std::string(kPasswordHeader));
  fields.set(bsv(kUsernameHeader), bsv(username));
  fields.set(bsv(kPasswordHeader), bsv(password));
  return {};
}

}  // namespace ombrix::sidecars::http
