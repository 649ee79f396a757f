#pragma once
// The transport under an event-loop TLS session: OpenSSL reads records from bytes the loop has
// already taken off the socket, and writes them straight to the socket. Reads thus go through
// the loop's readiness tracking (no read that only finds the socket empty, no re-arming), and
// nothing is copied through a second buffer pair.
#include <openssl/bio.h>

#include <cstddef>
#include <memory>

namespace ombrix::sidecars {

struct TlsSocketInput {
  static constexpr std::size_t kCapacity = 16 * 1024 + 512;  // a whole TLS record and then some
  std::unique_ptr<char[]> bytes = std::make_unique<char[]>(kCapacity);
  std::size_t begin = 0;
  std::size_t end = 0;
  bool ended = false;  // the peer closed: OpenSSL sees the end once the bytes here are used

  // Where the next read from the socket goes; the bytes left are moved to the front first.
  char* Room();
  std::size_t RoomSize() const { return kCapacity - end; }
};

struct TlsSocketTransport {
  int fd = -1;
  TlsSocketInput input;
  int writeErrno = 0;  // why the last write to the socket failed, for the error text
};

// A BIO over the transport, which must outlive it. Writes never raise SIGPIPE.
BIO* newTlsSocketBio(TlsSocketTransport& transport);

}  // namespace ombrix::sidecars
