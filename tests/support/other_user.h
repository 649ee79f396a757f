#pragma once
// Runs a piece of a test as the local account "nobody", the stand-in for another user of this
// machine, in a child process.
#include <functional>
#include <optional>

namespace ombrix::testing {

// The body's exit status (it runs in a forked child with a 20 s alarm); nullopt when this test
// is not root or the system has no "nobody", so the caller can skip.
std::optional<int> runAsNobody(const std::function<int()>& body);

}  // namespace ombrix::testing
