#pragma once
// The record `ls -o` writes for each resource: a fixed set of keys in a fixed order, optional
// ones left out when empty.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/types.h"

namespace ombrix::cli {

struct listConnectorOutput {
  std::string ID, Name, Hostname;
  int64_t ListenerPort = 0;
  std::string ListenerID;
};

struct listResourceOutput {
  std::string ID, Name, DisplayName, Hostname, Technology, Provider;
  bool IsConnected = false;
  bool IsCurrentContext = false;
  int64_t LocalPort = 0;
  std::string LocalPath, ConfigPath;
  std::vector<listConnectorOutput> LinkedConnectors;
  std::string ClusterArn, ServiceName, TaskArn, ContainerArn, ContainerName, RuntimeId;
};

listResourceOutput resourceToListResourceOutput(const ipc::Resource& r);

// The record as both output formats lay it out: keys in order, empty optional fields left out.
nlohmann::ordered_json listOutputDocument(const listResourceOutput& r);

}  // namespace ombrix::cli
