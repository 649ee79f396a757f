// Every api test runs with loopback-only settings and no HTTP proxy in the way.
#include "api/loopback_only.h"

namespace {

[[maybe_unused]] auto* const kEnv = ::testing::AddGlobalTestEnvironment(new ombrix::testing::LoopbackOnly);

}  // namespace
