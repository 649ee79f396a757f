/*
 * Builds a device-trust client that fetches its private key through the control-plane client and
 * uses the agent's auth object, wrapped in store roles, for its secrets.
 */
#include "agent/device_client.h"

#include "core/request_timeout.h"
#include "device/secret_roles.h"

namespace ombrix::agent {

std::shared_ptr<device::DeviceTrustClient> newDeviceInfoClient(std::shared_ptr<api::ControlPlaneClient> api,
                                                               std::shared_ptr<auth::Auth> auth,
                                                               std::shared_ptr<const device::SystemFacts> facts) {
  auto roles = std::make_shared<device::SecretStoreRoles<auth::Auth>>(std::move(auth));
  return std::make_shared<device::DeviceTrustClient>(
      [api](const std::string& deviceId) {
        // The context is made inside the callback, so the timeout starts at each fetch.
        return api->GetDeviceTrustPrivateKey(api::Context::WithTimeout(RequestTimeout()), deviceId);
      },
      roles, roles, std::move(facts));
}

}  // namespace ombrix::agent
