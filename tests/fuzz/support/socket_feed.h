#pragma once
// A connected socket pair whose far end has already sent the input and closed its sending
// side: code that reads from a socket reads the input, then end of stream. What the code
// writes back is thrown away by drain(), so replies never fill the buffer and block.
#include <cstddef>
#include <string_view>

namespace ombrix::fuzz {

class SocketFeed {
 public:
  // Inputs up to the socket buffer (about 200 KiB) arrive whole.
  explicit SocketFeed(std::string_view bytes);
  ~SocketFeed();
  SocketFeed(const SocketFeed&) = delete;
  SocketFeed& operator=(const SocketFeed&) = delete;

  // The end the code under test reads; the caller takes ownership.
  int release();
  void drain();

 private:
  int near_ = -1;
  int far_ = -1;
};

}  // namespace ombrix::fuzz
