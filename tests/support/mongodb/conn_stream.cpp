/*
 * Serves exact-length reads from a buffer that is refilled only when empty, and passes writes
 * straight through. begin_ and end_ bound the unread bytes and persist between calls.
 */
#include "mongodb/conn_stream.h"

#include <algorithm>
#include <cstring>

namespace ombrix::sidecars::mongodb {

Status ConnStream::ReadFull(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    if (begin_ == end_) {
      std::size_t want = out.size() - got;
      // A large remainder goes straight into the caller's buffer: no second copy.
      bool direct = want >= buf_.size();
      char* into = direct ? reinterpret_cast<char*>(out.data() + got) : reinterpret_cast<char*>(buf_.data());
      auto n = conn_->ReadSome(into, direct ? want : buf_.size());
      if (!n) return fail(n.error());
      // got counts this call's bytes only, so a close between two reads is a plain EOF.
      if (*n == 0) return fail(got == 0 ? "EOF" : "unexpected EOF");
      if (direct) {
        got += *n;
        continue;
      }
      begin_ = 0;
      end_ = *n;
    }
    // With 100 bytes buffered and 16 wanted, 84 stay for the next call.
    std::size_t take = std::min(end_ - begin_, out.size() - got);
    std::memcpy(out.data() + got, buf_.data() + begin_, take);
    begin_ += take;
    got += take;
  }
  return {};
}

Status ConnStream::WriteAll(std::span<const std::uint8_t> data) {
  return conn_->WriteAll(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace ombrix::sidecars::mongodb
