#pragma once
// Error texts of the network layer, shared by both stream kinds.
#include <string>
#include <string_view>

namespace ombrix::sidecars {

// "what: text of err", lower case as everywhere else in the program.
std::string sysError(std::string_view what, int err);
// The last TLS error of this thread as text ("tls: ..."); clears the error queue.
std::string tlsErrorText();
// After a TLS read failed with sslError (SSL_get_error): whether the peer has ended the stream,
// with close_notify or without (common, and the end all the same). sysErrno is the transport's
// own failure, 0 when it had none. Clears the end's entry from the error queue.
bool tlsPeerEnded(int sslError, int sysErrno);

}  // namespace ombrix::sidecars
