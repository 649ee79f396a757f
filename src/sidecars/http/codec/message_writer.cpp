/*
 * Spells an HTTP/1 message as wire text at the end of the caller's string, leaving what is already
 * there. Both heads end in appendFields, which closes them with the empty line. Body pieces then
 * follow in the framing fixed when the writer was built, until the last one ends the message.
 */
#include "sidecars/http/codec/message_writer.h"

#include <charconv>

namespace ombrix::sidecars::http {
namespace {

// The version is ten times the major number plus the minor one: 11 gives "HTTP/1.1", 10 gives
// "HTTP/1.0".
void appendVersion(unsigned version, std::string& out) {
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
}

void appendFields(const bhttp::fields& fields, std::string& out) {
  for (const auto& f : fields) {
    out.append(f.name_string().data(), f.name_string().size());
    out += ": ";
    out.append(f.value().data(), f.value().size());
    out += "\r\n";
  }
  out += "\r\n";
}

}  // namespace

void appendHead(const bhttp::request_header<>& h, std::string& out) {
  auto method = h.method_string();
  auto target = h.target();
  out.append(method.data(), method.size());
  out += ' ';
  out.append(target.data(), target.size());
  out += ' ';
  appendVersion(h.version(), out);
  out += "\r\n";
  appendFields(h, out);
}

void appendHead(const bhttp::response_header<>& h, std::string& out) {
  appendVersion(h.version(), out);
  const unsigned code = h.result_int();
  out += ' ';
  out += static_cast<char>('0' + code / 100 % 10);
  out += static_cast<char>('0' + code / 10 % 10);
  out += static_cast<char>('0' + code % 10);
  out += ' ';
  auto reason = h.reason();  // the standard one where the message has none
  out.append(reason.data(), reason.size());
  out += "\r\n";
  appendFields(h, out);
}

void MessageWriter::Piece(std::string_view data, bool more, std::string& out) {
  if (done_) return;
  if (!chunked_) {
    // An empty piece must make no chunk, since a chunk of size zero would end the body early.
    out.append(data);
  } else if (!data.empty()) {
    // Sixteen hex digits hold any 64-bit size. A piece of 300 bytes is announced as "12c".
    char size[16];
    auto end = std::to_chars(size, size + sizeof size, data.size(), 16).ptr;
    out.append(size, end);
    out += "\r\n";
    out.append(data);
    out += "\r\n";
  }
  if (more) return;
  if (chunked_) out += "0\r\n\r\n";
  done_ = true;
}

}  // namespace ombrix::sidecars::http
