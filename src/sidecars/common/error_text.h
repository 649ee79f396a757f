#pragma once
// Error texts of the network layer, shared by both stream kinds.
#include <string>
#include <string_view>

namespace ombrix::sidecars {

// "what: text of err", lower case as everywhere else in the program.
std::string sysError(std::string_view what, int err);
// The last TLS error of this thread as text ("tls: ..."); clears the error queue.
std::string tlsErrorText();
// A TLS error code as text ("tls: ...").
std::string tlsErrorText(unsigned long code);

}  // namespace ombrix::sidecars
