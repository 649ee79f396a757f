#pragma once
// Who is on the other end of an accepted loopback connection. A proxy hands out the signed-in
// user's data-store credentials, so it serves only that user's own processes (and root's).
#include <sys/types.h>

#include <optional>

namespace ombrix::sidecars {

// The uid owning the peer's socket of a connected TCP socket whose peer is on this machine;
// nullopt when no local socket matches (the peer is gone, or is not local).
std::optional<uid_t> peerOwner(int fd);

// True when the peer of fd belongs to this process's user or to root. A refusal is logged at
// warn level, once per foreign uid.
bool acceptPeer(int fd);

}  // namespace ombrix::sidecars
