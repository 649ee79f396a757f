#pragma once
// Lets Beast's synchronous HTTP reader and writer run over our blocking Stream, for the test
// peers of the HTTP proxy (its clients and its stand-in Connector).
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstring>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "sidecars/common/stream.h"
#include "sidecars/http/message_io.h"

namespace ombrix::sidecars::http::testing {

class BeastStream {
 public:
  explicit BeastStream(Stream& stream) : stream_(stream) {}

  // A read that timed out is retried while this answers true (the wait has not begun yet).
  void setKeepWaiting(std::function<bool()> keepWaiting) { keepWaiting_ = std::move(keepWaiting); }
  // The failure of the last read or write that failed, in our words; nullopt when the
  // last error came from elsewhere (end of stream, a parser).
  const std::optional<Error>& failure() const { return failure_; }
  void clearFailure() { failure_.reset(); }
  Stream& stream() { return stream_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        auto n = stream_.ReadSome(static_cast<char*>(b.data()), b.size());
        if (n && *n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (n) return *n;
        if (n.error().text() == "i/o timeout" && keepWaiting_ && keepWaiting_()) continue;
        failure_ = n.error();
        ec = n.error().text() == "i/o timeout" ? boost::asio::error::timed_out : boost::asio::error::broken_pipe;
        return 0;
      }
    }
    return 0;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    ec = {};
    // Gathers small pieces (a header, a chunk's framing) into one write, one TLS record.
    std::size_t total = 0;
    pending_.clear();
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
         ++it) {
      boost::asio::const_buffer b = *it;
      if (b.size() == 0) continue;
      if (total > 0 && total + b.size() > kGather) break;
      if (total == 0 && b.size() > kGather) {
        if (auto st = stream_.WriteAll({static_cast<const char*>(b.data()), b.size()}); !st) return writeFailed(st, ec);
        return b.size();
      }
      pending_.append(static_cast<const char*>(b.data()), b.size());
      total += b.size();
    }
    if (total == 0) return 0;
    if (auto st = stream_.WriteAll(pending_); !st) return writeFailed(st, ec);
    return total;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return read_some(buffers, ec); });
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    return orThrow([&](boost::system::error_code& ec) { return write_some(buffers, ec); });
  }

 private:
  static constexpr std::size_t kGather = 64 * 1024;

  // The throwing form of a call that reports through an error code.
  template <class Call>
  static std::size_t orThrow(Call call) {
    boost::system::error_code ec;
    auto n = call(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  std::size_t writeFailed(const Status& st, boost::system::error_code& ec) {
    failure_ = st.error();
    ec = boost::asio::error::broken_pipe;
    return 0;
  }

  Stream& stream_;
  std::function<bool()> keepWaiting_;
  std::optional<Error> failure_;
  std::string pending_;
};

}  // namespace ombrix::sidecars::http::testing
