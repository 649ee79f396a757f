/*
 * Typed wrappers that turn a C++ method call into a named call on a ConnectClient. ServiceClient
 * holds the connection and the service name; each derived class fixes that name and declares its
 * methods with OMBRIX_API_METHOD. A call goes from the generated method through
 * ServiceClient::call to ConnectClient::Call, which receives the context, service, method name and
 * request. Results and errors come back as that call returns them.
 */
#pragma once
// One client per control-plane service: the methods the program calls.
#include <memory>
#include <string>

#include "access.pb.h"
#include "api/connect_client.h"
#include "auth.pb.h"
#include "deviceTrust.pb.h"
#include "feature_flags.pb.h"
#include "mfa.pb.h"
#include "policies.pb.h"
#include "resources.pb.h"
#include "settings.pb.h"
#include "sidecar.pb.h"

namespace ombrix::api {

namespace v1 = desktop::api::v1;

class ServiceClient {
 public:
  // Takes the transport as a shared_ptr, so several clients can be built on one transport, each
  // with its own ConnectClient.
  ServiceClient(std::shared_ptr<HttpTransport> transport, std::string baseUrl, const char* service)
      : connect_(std::move(transport), std::move(baseUrl)), service_(service) {}

 protected:
  // Response comes first because it appears only in the return type and cannot be deduced; callers
  // name it and let Request follow from the argument.
  template <class Response, class Request>
  Result<Response> call(const Context& ctx, const char* method, const Request& request) const {
    return connect_.Call<Response>(ctx, service_, method, request);
  }

 private:
  ConnectClient connect_;
  // Held as a bare pointer, so the text must outlive the client. The derived classes pass string
  // literals, which last for the whole program.
  const char* service_;
};

// One name yields everything: StartAuth gives a method StartAuth that takes v1::StartAuthRequest,
// returns Result<v1::StartAuthResponse> and sends "StartAuth". The name must therefore match the
// generated message types exactly, or the header does not compile.
#define OMBRIX_API_METHOD(Method)                                                   \
  Result<v1::Method##Response> Method(const Context& ctx, const v1::Method##Request& r) const { \
    return call<v1::Method##Response>(ctx, #Method, r);                               \
  }

class SettingsServiceClient : public ServiceClient {
 public:
  SettingsServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "SettingsService") {}
  // Expands to a complete member function, so no semicolon follows. It has to stand under public
  // to be callable.
  OMBRIX_API_METHOD(GetServerTLSConfig)
};

class FeatureFlagsServiceClient : public ServiceClient {
 public:
  FeatureFlagsServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "FeatureFlagsService") {}
  OMBRIX_API_METHOD(GetFeatureFlag)
};

class DeviceTrustServiceClient : public ServiceClient {
 public:
  DeviceTrustServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "DeviceTrustService") {}
  OMBRIX_API_METHOD(GetDeviceTrustPrivateKey)
};

class AuthServiceClient : public ServiceClient {
 public:
  AuthServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "AuthService") {}
  // To add a method, add a line like this one; the request and response messages must exist in v1.
  OMBRIX_API_METHOD(StartAuth)
  OMBRIX_API_METHOD(ContinueAuth)
};

class SidecarServiceClient : public ServiceClient {
 public:
  SidecarServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "SidecarService") {}
  OMBRIX_API_METHOD(GetSidecarHostnameByName)
  OMBRIX_API_METHOD(GetConnectorHostnameByName)
  OMBRIX_API_METHOD(GetConnectorTLSCertCABundle)
};

class AccessServiceClient : public ServiceClient {
 public:
  AccessServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "AccessService") {}
  // This name and the next differ by one letter and are separate methods, each with its own
  // message types and sent name, so they cannot be merged or respelled here alone.
  OMBRIX_API_METHOD(GetDatbaseCredentials)
  OMBRIX_API_METHOD(GetDatabaseCredentials)
  OMBRIX_API_METHOD(GetSSHPrivateKey)
  OMBRIX_API_METHOD(GetAuthStatus)
  OMBRIX_API_METHOD(GetAuthenticatedUser)
};

class MFAServiceClient : public ServiceClient {
 public:
  MFAServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "MFAService") {}
  OMBRIX_API_METHOD(ListMFAChallenges)
  OMBRIX_API_METHOD(UpdateMFAChallengeToCompleted)
  OMBRIX_API_METHOD(UpdateMFAChallengeToFailed)
};

class PolicyServiceClient : public ServiceClient {
 public:
  PolicyServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "PolicyService") {}
  OMBRIX_API_METHOD(DryRunPolicies)
};

class ResourceServiceClient : public ServiceClient {
 public:
  ResourceServiceClient(std::shared_ptr<HttpTransport> t, std::string base)
      : ServiceClient(std::move(t), std::move(base), "ResourceService") {}
  // The V2 names are methods of their own, not overloads: each has its own request and response
  // types, and callers choose between them by name.
  OMBRIX_API_METHOD(ListResources)
  OMBRIX_API_METHOD(ListResourcesV2)
  OMBRIX_API_METHOD(GetResourceByName)
  OMBRIX_API_METHOD(GetResourceByNameV2)
  OMBRIX_API_METHOD(GetResourcesHash)
  OMBRIX_API_METHOD(ListConnectorResourceAccess)
  OMBRIX_API_METHOD(ListECSContainers)
  OMBRIX_API_METHOD(ListConnectorS3Access)
  OMBRIX_API_METHOD(ListConnectorS3AccessForAccount)
};

#undef OMBRIX_API_METHOD

}  // namespace ombrix::api
