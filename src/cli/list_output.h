#pragma once
// The record `ls -o` writes for each resource: a fixed set of keys in a fixed order, optional
// ones left out when empty.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/types.h"

namespace ombrix::cli {

struct ListConnectorOutput {
  std::string ID, Name, Hostname;
  int64_t ListenerPort = 0;
  std::string ListenerID;
};

struct ListResourceOutput {
  std::string ID, Name, DisplayName, Hostname, Technology, Provider;
  bool IsConnected = false;
  bool IsCurrentContext = false;
  int64_t LocalPort = 0;
  std::string LocalPath, ConfigPath;
  std::vector<ListConnectorOutput> LinkedConnectors;
  std::string ClusterArn, ServiceName, TaskArn, ContainerArn, ContainerName, RuntimeId;
};

ListResourceOutput resourceToListResourceOutput(const ipc::Resource& r);

// The record as both output formats lay it out: keys in order, empty optional fields left out.
nlohmann::ordered_json listOutputDocument(const ListResourceOutput& r);

}  // namespace ombrix::cli
