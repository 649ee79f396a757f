#pragma once
// The control plane's answers as the rest of the program sees them.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/user.h"

namespace ombrix::api {

struct Connector {
  std::string ID, Name, Hostname;
  int64_t ListenerPort = 0;
  std::string ListenerID;
  friend bool operator==(const Connector&, const Connector&) = default;
};

struct Resource {
  std::string ID, Name, DisplayName, Hostname, Technology, Provider;
  bool IsConnected = false;
  int64_t Port = 0;
  int64_t Created = 0;
  std::vector<Connector> LinkedConnectors;
  friend bool operator==(const Resource&, const Resource&) = default;
};

struct ECSContainer {
  std::string ResourceID, ClusterArn, ServiceName, TaskArn, ContainerArn, ContainerName, RuntimeId;
  friend bool operator==(const ECSContainer&, const ECSContainer&) = default;
};

struct ConnectorS3Access {
  std::string ConnectorID, ConnectorName, ConnectorHostname;
  int64_t ConnectorPort = 0;
  friend bool operator==(const ConnectorS3Access&, const ConnectorS3Access&) = default;
};

struct ResourcePage {
  std::vector<Resource> Resources;
  std::string NextCursor;
};

struct ECSContainerPage {
  std::vector<ECSContainer> Containers;
  std::string NextCursor;
};

// A started browser sign-in: the session to poll and the token for the sign-in URL.
struct AuthSession {
  std::string SessionID, Token;
};

// One poll of a sign-in; everything but Status is empty while it is "pending".
struct AuthProgress {
  std::string Status, Token, ExpiresAt;
  ipc::User User;
};

struct DbToken {
  std::string Username, Password, HashedPassword;
  std::chrono::sys_time<std::chrono::nanoseconds> ExpiresAt{};
};

}  // namespace ombrix::api
