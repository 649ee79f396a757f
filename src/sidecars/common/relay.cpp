/*
 * Moves bytes between two streams, b to a on an extra thread and a to b on the caller's, so one
 * direction can go on after the other has ended.
 */
#include "sidecars/common/relay.h"

#include <thread>

namespace ombrix::sidecars {

Status pump(Stream& from, Stream& to) {
  char buf[32 * 1024];
  for (;;) {
    auto n = from.ReadSome(buf, sizeof buf);
    if (!n) {
      to.CloseWrite();
      return fail(n.error());
    }
    if (*n == 0) {
      to.CloseWrite();
      return {};
    }
    if (auto st = to.WriteAll(std::string_view(buf, *n)); !st) {
      from.Shutdown();
      return st;
    }
  }
}

Status relayBoth(const std::shared_ptr<Stream>& a, const std::shared_ptr<Stream>& b) {
  Status back;
  std::thread t([&] { back = pump(*b, *a); });
  Status forth = pump(*a, *b);
  // One side failing ends the other at once.
  if (!forth) b->Shutdown(), a->Shutdown();
  // The join must come before back is read, since the thread writes it by reference.
  t.join();
  if (!back) a->Shutdown(), b->Shutdown();
  return !forth ? forth : back;
}

}  // namespace ombrix::sidecars
