#pragma once
// The device-trust client over the agent's control-plane client and secret store.
#include <memory>

#include "api/client.h"
#include "auth/auth.h"
#include "device/client.h"

namespace ombrix::agent {

std::shared_ptr<device::DeviceTrustClient> newDeviceInfoClient(
    std::shared_ptr<api::ControlPlaneClient> api, std::shared_ptr<auth::Auth> auth,
    std::shared_ptr<const device::SystemFacts> facts = nullptr);

}  // namespace ombrix::agent
