#pragma once
// The kubeconfig entries of a Kubernetes resource: check, configure, unconfigure.
//
// Resource N reached through host H gets cluster N (server "https://H/N"), the shared user
// "ombrix" running our own credential plugin, and context "ombrix/N" made current.
#include <string>
#include <string_view>

#include "clientconfig/config_file.h"
#include "core/error.h"

namespace ombrix::clientconfig::kubernetes {

inline constexpr const char* kUserName = "ombrix";
inline constexpr const char* kContextPrefix = "ombrix/";

// H for resource `name` behind a Connector: "name.host:port", an IPv6 host in brackets.
std::string ClusterHost(std::string_view name, std::string_view connectorHost, int port);

// Creates missing parent folders (0755) and the file itself (0600).
Result<kubeconfig::ConfigFile> OpenOrCreateConfigFile(const std::string& path);

struct CheckResult {
  bool Configured = false;
  bool IsCurrentContext = false;
};

// Every failure (missing or unreadable file) reads as "not configured".
CheckResult CheckConfigured(const std::string& path, std::string_view host, std::string_view name);

// The name must be a host name label and `host` "<name>.<Connector host>:<port>"; anything
// else is refused before the file is touched.
Status ConfigureResource(const std::string& path, std::string_view host, std::string_view name);

// Removes the resource's entries. Returns the new current context's name without "ombrix/"
// when the resource's context was current, else empty.
Result<std::string> UnconfigureResource(const std::string& path, std::string_view host, std::string_view name);

}  // namespace ombrix::clientconfig::kubernetes
