#pragma once
// Collects output in a fixed buffer and hands it to the stream in whole buffers, so a long
// listing costs few writes and bounded memory.
#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::cli {

class BufferedWriter {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  explicit BufferedWriter(std::ostream& out, std::size_t size = kDefaultSize);
  BufferedWriter(const BufferedWriter&) = delete;
  BufferedWriter& operator=(const BufferedWriter&) = delete;

  // After the first failed write every call fails with the same error.
  Status Write(std::string_view data);
  // Writes out what is buffered and flushes the stream.
  Status Flush();
  std::size_t Buffered() const { return buf_.size(); }

 private:
  Status writeOut(std::string_view data);

  std::ostream& out_;
  std::size_t size_;
  std::string buf_;
  Status failed_;
};

}  // namespace ombrix::cli
