/*
 * Implements an OpenSSL BIO whose two directions differ: reads copy out of the transport's input
 * buffer without a system call, while writes go to its descriptor with send. Both report "not now"
 * through the BIO's retry flags, which SSL_get_error turns into a wish to read or write. Room()
 * makes space in the buffer, and the code that fills it must then advance end itself.
 */
#include "sidecars/common/tls_socket_bio.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ombrix::sidecars {
namespace {

TlsSocketTransport& transportOf(BIO* bio) { return *static_cast<TlsSocketTransport*>(BIO_get_data(bio)); }

int readBytes(BIO* bio, char* out, std::size_t size, std::size_t* got) {
  BIO_clear_retry_flags(bio);
  auto& in = transportOf(bio).input;
  std::size_t n = std::min(size, in.end - in.begin);
  // With the retry flag an empty buffer means "wait for more"; without it, the same 0 means the
  // stream has ended.
  if (n == 0) {
    if (!in.ended) BIO_set_retry_read(bio);
    return 0;
  }
  std::memcpy(out, in.bytes.get() + in.begin, n);
  in.begin += n;
  *got = n;
  return 1;
}

int writeBytes(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  auto& t = transportOf(bio);
  for (;;) {
    ssize_t n = ::send(t.fd, data, size, MSG_NOSIGNAL);
    if (n >= 0) {
      *written = static_cast<std::size_t>(n);
      return 1;
    }
    if (errno == EINTR) continue;
    // A full socket buffer is worth a retry. Other errors are final, and errno is saved because
    // later calls may overwrite it.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    else t.writeErrno = errno;
    return 0;
  }
}

long control(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    // Nothing is buffered on the write side, but OpenSSL flushes during the handshake and would
    // take 0 for a failure.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: {
      auto& in = transportOf(bio).input;
      return static_cast<long>(in.end - in.begin);
    }
    case BIO_CTRL_EOF: {
      auto& in = transportOf(bio).input;
      return in.ended && in.begin == in.end;
    }
    default: return 0;
  }
}

int create(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* method() {
  static BIO_METHOD* m = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "event-loop socket");
    BIO_meth_set_read_ex(made, readBytes);
    BIO_meth_set_write_ex(made, writeBytes);
    BIO_meth_set_ctrl(made, control);
    BIO_meth_set_create(made, create);
    return made;
  }();
  return m;
}

}  // namespace

// With begin 100 and end 300, the 200 unread bytes move to the front and end becomes 200, so
// RoomSize() grows from 16596 to 16696. Ask for RoomSize() after this call, not before.
char* TlsSocketInput::Room() {
  if (begin == end) {
    begin = end = 0;
  } else if (begin > 0) {
    std::memmove(bytes.get(), bytes.get() + begin, end - begin);
    end -= begin;
    begin = 0;
  }
  return bytes.get() + end;
}

BIO* newTlsSocketBio(TlsSocketTransport& transport) {
  BIO* bio = BIO_new(method());
  if (bio) BIO_set_data(bio, &transport);
  return bio;
}

}  // namespace ombrix::sidecars
