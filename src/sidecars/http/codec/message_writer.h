#pragma once
// A message as it goes on the wire: its head, then its body pieces as they came or as chunks.
// The bytes are Beast's serializer's to the letter; writing them straight into the connection's
// buffer spares a walk over Beast's buffer sequences for every message relayed.
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>

#include <string>
#include <string_view>

namespace ombrix::sidecars::http {

namespace bhttp = boost::beast::http;

// The start line, every field in order, and the empty line.
void appendHead(const bhttp::request_header<>& h, std::string& out);
void appendHead(const bhttp::response_header<>& h, std::string& out);

class MessageWriter {
 public:
  // The framing is the message's own: chunked when its header says so, else the bytes as they are.
  template <bool isRequest>
  explicit MessageWriter(const bhttp::message<isRequest, bhttp::buffer_body>& m) : chunked_(m.chunked()) {}

  template <bool isRequest>
  void Head(const bhttp::header<isRequest>& h, std::string& out) {
    if (headDone_) return;
    appendHead(h, out);
    headDone_ = true;
  }
  // One piece of the body, after the head; an empty piece adds nothing, and the last (more
  // false) ends the message.
  void Piece(std::string_view data, bool more, std::string& out);

  bool Done() const { return done_; }

 private:
  bool chunked_;
  bool headDone_ = false;
  bool done_ = false;
};

}  // namespace ombrix::sidecars::http
