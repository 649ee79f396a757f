/*
 * Gathers small writes into blocks of a set size before they reach the stream. The caller must end
 * with Flush, since no destructor writes the rest; Write and Flush both refuse once a write has
 * failed.
 */
#include "cli/buffered_writer.h"

namespace ombrix::cli {

// A size of 0 becomes 1, as a buffer without room would keep Write looping for ever.
BufferedWriter::BufferedWriter(std::ostream& out, std::size_t size) : out_(out), size_(size == 0 ? 1 : size) {
  buf_.reserve(size_);
}

Status BufferedWriter::writeOut(std::string_view data) {
  out_.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out_) failed_ = fail("write to output failed");
  return failed_;
}

Status BufferedWriter::Write(std::string_view data) {
  if (!failed_) return failed_;
  while (!data.empty()) {
    // Fill the buffer to the brim before writing it, so every write but the last is whole.
    std::size_t room = size_ - buf_.size();
    std::size_t n = std::min(room, data.size());
    buf_.append(data.substr(0, n));
    data.remove_prefix(n);
    if (buf_.size() == size_) {
      auto st = writeOut(buf_);
      buf_.clear();
      if (!st) return st;
    }
  }
  return {};
}

Status BufferedWriter::Flush() {
  if (!failed_) return failed_;
  if (!buf_.empty()) {
    auto st = writeOut(buf_);
    buf_.clear();
    if (!st) return st;
  }
  out_.flush();
  if (!out_) failed_ = fail("write to output failed");
  return failed_;
}

}  // namespace ombrix::cli
