#pragma once
// The agent's whole life: secrets, control-plane client, background workers, the local
// socket service; returns when the agent ends.
#include <memory>
#include <string>

#include "api/client.h"
#include "auth/auth.h"
#include "core/error.h"

namespace ombrix::agent {

Status Start(const std::string& serviceName, const std::string& version, bool isSandboxed, bool headless);

// API-key mode when OMBRIX_API_KEY is set: the key's user is stored; otherwise the
// stored sign-in token is used.
Result<std::shared_ptr<api::ControlPlaneClient>> getApiClient(std::shared_ptr<auth::Auth> auth,
                                                              const std::string& version);

}  // namespace ombrix::agent
