/*
 * Runs both halves of the connect exchange over a Conn: the client writes a CONNECT line and
 * checks the answer, the server splits the request line into its parts. Each half sets one
 * absolute read deadline and one byte budget, passes what is left of the budget to skipHeaders,
 * and clears the deadline only on success. The headers are consumed before the client judges the
 * status, so an accepted connection continues right after the empty line.
 */
#include "ipc/handshake.h"

#include <algorithm>

namespace ombrix::ipc {
namespace {

void trimCR(std::string& line) {
  // Removes one '\r' at most, so lines ending in "\n" and "\r\n" read the same and a bare "\r"
  // counts as the empty line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

// Header lines up to the empty line; their content is of no interest to either end.
Status skipHeaders(Conn& conn, std::size_t& budget) {
  for (;;) {
    // The first line may have used up the whole budget; without this check budget - 1 would wrap
    // round to a huge limit.
    if (budget == 0) return fail("header too large");
    auto line = conn.ReadLine(budget - 1);
    if (!line) return fail(line.error().text() == "line too long" ? Error("header too large") : line.error());
    budget -= std::min(budget, line->size() + 1);
    trimCR(*line);
    if (line->empty()) return {};
  }
}

}  // namespace

std::string acceptStatus() { return std::string("200 ") + kConnectedReason; }

Status performHTTPHandshake(Conn& conn) {
  std::string request = std::string("CONNECT ") + kRpcPath + " HTTP/1.0\n\n";
  if (auto st = conn.WriteAll(request); !st) return st;

  conn.SetReadDeadline(std::chrono::steady_clock::now() + kHandshakeTimeout);
  std::size_t budget = kMaxHandshakeBytes;
  auto line = conn.ReadLine(budget);
  if (!line) return fail(line.error().text() == "EOF" ? Error("unexpected EOF") : line.error());
  // The extra 1 is the newline. The clamp matters because the budget is unsigned: a line of
  // exactly 4096 bytes would otherwise take it below zero.
  budget -= std::min(budget, line->size() + 1);
  trimCR(*line);

  auto space = line->find(' ');
  if (space == std::string::npos) return fail("malformed HTTP response \"" + *line + "\"");
  std::string proto = line->substr(0, space);
  std::string status = line->substr(space + 1);
  while (!status.empty() && status.front() == ' ') status.erase(0, 1);
  if (!proto.starts_with("HTTP/")) return fail("malformed HTTP version \"" + proto + "\"");
  // Only the length is checked: "20" stops here, while "OKAY" gets through and fails the
  // comparison with acceptStatus().
  if (status.size() < 3) return fail("malformed HTTP status code \"" + status + "\"");

  if (auto st = skipHeaders(conn, budget); !st) return st;
  conn.SetReadDeadline(std::nullopt);

  if (status != acceptStatus()) return fail("unexpected HTTP response: " + status);
  return {};
}

Result<HttpRequest> readHandshakeRequest(Conn& conn, std::optional<Deadline> deadline) {
  conn.SetReadDeadline(deadline.value_or(std::chrono::steady_clock::now() + kHandshakeTimeout));
  std::size_t budget = kMaxHandshakeBytes;
  auto line = conn.ReadLine(budget);
  if (!line) return fail(line.error());
  budget -= std::min(budget, line->size() + 1);
  trimCR(*line);

  HttpRequest req;
  auto sp1 = line->find(' ');
  // For "CONNECT /_ombrix_/rpc HTTP/1.0" sp1 is 7 and sp2 is 21, so Path is the 13 characters from
  // 8. Two spaces in a row give an empty Path, refused below.
  auto sp2 = sp1 == std::string::npos ? std::string::npos : line->find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return fail("malformed HTTP request \"" + *line + "\"");
  req.Method = line->substr(0, sp1);
  req.Path = line->substr(sp1 + 1, sp2 - sp1 - 1);
  req.Proto = line->substr(sp2 + 1);
  if (req.Method.empty() || req.Path.empty() || !req.Proto.starts_with("HTTP/"))
    return fail("malformed HTTP request \"" + *line + "\"");

  if (auto st = skipHeaders(conn, budget); !st) return fail(st.error());
  conn.SetReadDeadline(std::nullopt);
  return req;
}

std::string httpResponse(int code, std::string_view reason, std::string_view contentType, std::string_view body) {
  std::string out = "HTTP/1.0 " + std::to_string(code) + " " + std::string(reason) + "\r\n";
  out += "Content-Type: " + std::string(contentType) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace ombrix::ipc
