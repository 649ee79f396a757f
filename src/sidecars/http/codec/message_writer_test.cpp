/*
 * Holds MessageWriter to Beast's serializer by giving both the same message and body pieces and
 * comparing the bytes. Each test runs a table of cases: ourBytes drives the writer, beastBytes the
 * serializer, and both also expect their side to have reached the end of the message. A difference
 * therefore shows up either as unequal text or as a message left open.
 */
#include "sidecars/http/codec/message_writer.h"

#include <gtest/gtest.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/serializer.hpp>

#include <string>
#include <vector>

namespace ombrix::sidecars::http {
namespace {

namespace beast = boost::beast;

struct Piece {
  std::string data;
  // False on the last piece of a case; without it neither side would finish.
  bool more;
};

// What Beast's serializer writes for the same head and pieces: the bytes peers have always got.
template <bool isRequest>
std::string beastBytes(bhttp::message<isRequest, bhttp::buffer_body> m, bool headFirst, std::vector<Piece> pieces) {
  // The serializer keeps a reference to m, so the body fields set for each piece below reach it. m
  // and pieces are copies, which leaves the case's own data untouched.
  bhttp::serializer<isRequest, bhttp::buffer_body> sr(m);
  std::string out;
  auto drain = [&](bool headerOnly) {
    beast::error_code ec;
    while (!sr.is_done() && !(headerOnly && sr.is_header_done())) {
      std::size_t n = 0;
      sr.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto b : beast::buffers_range_ref(buffers)) {
          out.append(static_cast<const char*>(b.data()), b.size());
          n += b.size();
        }
      });
      // A used-up piece with more to come makes next report need_buffer. That is the normal way
      // out of the loop, and the next piece resumes the same serializer.
      if (ec) return;
      sr.consume(n);
    }
  };
  if (headFirst) {
    // Without split the serializer may hand out the head together with the first body bytes; with
    // it the head can be drained alone, before any piece is set.
    sr.split(true);
    drain(true);
  }
  for (auto& p : pieces) {
    // Null data with more false is how a buffer_body says that nothing further comes.
    m.body().data = p.data.empty() ? nullptr : p.data.data();
    m.body().size = p.data.size();
    m.body().more = p.more;
    drain(false);
  }
  EXPECT_TRUE(sr.is_done());
  return out;
}

template <bool isRequest>
std::string ourBytes(const bhttp::message<isRequest, bhttp::buffer_body>& m, bool headFirst,
                     const std::vector<Piece>& pieces) {
  MessageWriter w(m);
  std::string out;
  // The loop below calls Head again before each piece, as relayBody does; the writer must ignore
  // the repeats, or the head would appear twice.
  if (headFirst) w.Head(m, out);
  for (auto& p : pieces) {
    w.Head(m, out);
    w.Piece(p.data, p.more, out);
  }
  EXPECT_TRUE(w.Done());
  return out;
}

// framing is "chunked", a decimal Content-Length, or empty for neither header.
bhttp::request<bhttp::buffer_body> request(bhttp::verb v, std::string_view target, std::string_view framing) {
  bhttp::request<bhttp::buffer_body> m(v, beast::string_view(target.data(), target.size()), 11);
  m.set(bhttp::field::host, "svc.internal:8443");
  m.insert("X-Forwarded-For", "127.0.0.1");
  m.insert("x-lower", "kept as it came");
  if (framing == "chunked") m.chunked(true);
  else if (!framing.empty()) m.content_length(std::stoul(std::string(framing)));
  return m;
}

bhttp::response<bhttp::buffer_body> response(unsigned code, std::string_view reason, unsigned version,
                                             std::string_view framing) {
  bhttp::response<bhttp::buffer_body> m(static_cast<bhttp::status>(code), version);
  m.result(code);
  if (!reason.empty()) m.reason(beast::string_view(reason.data(), reason.size()));
  m.set(bhttp::field::content_type, "text/plain");
  if (framing == "chunked") m.chunked(true);
  else if (!framing.empty()) m.content_length(std::stoul(std::string(framing)));
  return m;
}

template <bool isRequest>
struct Case {
  const char* name;
  bhttp::message<isRequest, bhttp::buffer_body> m;
  // Whether the head is written by itself before the first piece.
  bool headFirst;
  std::vector<Piece> pieces;
};

TEST(HttpMessageWriter, WritesRequestsAsBeastsSerializerDoes) {
  auto custom = request(bhttp::verb::unknown, "/x", "");
  custom.method_string("MKFOO");
  // Sized cases must add up to their Content-Length: "abc" and "defg" make 7. The 300-byte chunk
  // needs a size of several hex digits, and the lone empty piece ends a message without body data.
  Case<true> cases[] = {
      {"no body", request(bhttp::verb::get, "/a?b=c", ""), false, {{"", false}}},
      {"unknown method", custom, false, {{"", false}}},
      {"sized body in pieces", request(bhttp::verb::post, "/up", "7"), false, {{"abc", true}, {"defg", false}}},
      {"sized body, empty last", request(bhttp::verb::put, "/up", "3"), false, {{"abc", true}, {"", false}}},
      {"chunked, data in last", request(bhttp::verb::post, "/c", "chunked"), false,
       {{std::string(300, 'h'), true}, {"world", false}}},
      {"chunked, empty last", request(bhttp::verb::post, "/c", "chunked"), false, {{"hello", true}, {"", false}}},
      {"chunked, no data at all", request(bhttp::verb::post, "/c", "chunked"), false, {{"", false}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(ourBytes(c.m, c.headFirst, c.pieces), beastBytes(c.m, c.headFirst, c.pieces)) << c.name;
}

TEST(HttpMessageWriter, WritesResponsesAsBeastsSerializerDoes) {
  // The head-first cases stand for answers whose head leaves before any body exists. In the
  // chunked one, the final empty piece may add only the closing "0" chunk.
  Case<false> cases[] = {
      {"own reason, sized", response(200, "Fine", 11, "5"), false, {{"hello", false}}},
      {"no reason: the standard one", response(404, "", 11, "0"), false, {{"", false}}},
      {"HTTP/1.0, no body", response(204, "", 10, ""), false, {{"", false}}},
      {"head first, then chunks", response(200, "OK", 11, "chunked"), true,
       {{"event: a\n\n", true}, {"event: b\n\n", true}, {"", false}}},
      {"head first, sized", response(201, "Created", 11, "2"), true, {{"o", true}, {"k", false}}},
      {"unknown status", response(599, "", 11, "0"), false, {{"", false}}},
  };
  for (auto& c : cases)
    EXPECT_EQ(ourBytes(c.m, c.headFirst, c.pieces), beastBytes(c.m, c.headFirst, c.pieces)) << c.name;
}

}  // namespace
}  // namespace ombrix::sidecars::http
