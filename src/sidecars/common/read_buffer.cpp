#include "sidecars/common/read_buffer.h"

#include <algorithm>
#include <cstring>

namespace ombrix::sidecars {
namespace {

constexpr std::size_t kGrowStep = 1 << 20;

}  // namespace

ReadBuffer::ReadBuffer(std::size_t capacity)
    : buf_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity), usual_(capacity) {}

void ReadBuffer::Consume(std::size_t n) {
  start_ += std::min(n, Size());
  if (start_ != end_) return;
  // One huge message must not pin its room for the rest of the session; but while large
  // messages follow each other (a download), growing it again for each would copy them twice.
  bool usedTheRoom = end_ > usual_;
  start_ = end_ = 0;
  if (capacity_ > usual_ && !usedTheRoom) reallocate(usual_);
}

void ReadBuffer::compact() {
  std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
}

void ReadBuffer::reallocate(std::size_t capacity) {
  auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
  std::memcpy(bigger.get(), buf_.get() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  buf_ = std::move(bigger);
  capacity_ = capacity;
}

asio::awaitable<Status> ReadBuffer::Fill(AsyncStream& stream, std::size_t need) {
  while (Size() < need) {
    if (start_ > 0 && (end_ == capacity_ || capacity_ - start_ < need)) compact();
    // Doubling keeps a large message's copies linear in its size; the room still follows the bytes in.
    if (end_ == capacity_) reallocate(std::min(need, capacity_ + std::max(capacity_, kGrowStep)));
    auto n = co_await stream.ReadSome(buf_.get() + end_, capacity_ - end_);
    if (!n) co_return fail(n.error());
    if (*n == 0) co_return fail(Size() == 0 ? "EOF" : "unexpected EOF");
    end_ += *n;
  }
  co_return Status{};
}

}  // namespace ombrix::sidecars
