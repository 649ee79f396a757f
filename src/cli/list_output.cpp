/*
 * Builds the record that `ls -o` prints in two steps: a resource from the agent is copied into a
 * plain struct, and the struct is laid out as an ordered JSON object. Keys come out in the order
 * they are inserted, so moving a line in the layout code changes the output of both encoders.
 * Optional keys are dropped for an empty string, a zero port or a false flag, while the other keys
 * are written whatever they hold.
 */
#include "cli/list_output.h"

#include "resources/list_page.h"

namespace ombrix::cli {
namespace {

void putOptional(nlohmann::ordered_json& j, const char* key, const std::string& v) {
  if (!v.empty()) j[key] = v;
}
void putOptional(nlohmann::ordered_json& j, const char* key, int64_t v) {
  if (v != 0) j[key] = v;
}
void putOptional(nlohmann::ordered_json& j, const char* key, bool v) {
  if (v) j[key] = v;
}

// A connector without hostname, port and listener id comes out with just `id` and `name`.
nlohmann::ordered_json connectorDocument(const ListConnectorOutput& c) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = c.ID;
  j["name"] = c.Name;
  putOptional(j, "hostname", c.Hostname);
  putOptional(j, "listener_port", c.ListenerPort);
  putOptional(j, "listener_id", c.ListenerID);
  return j;
}

}  // namespace

ListResourceOutput resourceToListResourceOutput(const ipc::Resource& r) {
  ListResourceOutput out;
  out.ID = r.ID;
  out.Name = r.Name;
  out.DisplayName = r.DisplayName;
  out.Hostname = r.Hostname;
  out.Technology = r.Technology.Name;
  out.Provider = r.Provider;
  out.IsConnected = r.IsConnected;
  out.IsCurrentContext = r.IsCurrentContext;
  out.LocalPort = r.LocalPort;
  out.LocalPath = r.LocalPath;
  out.ConfigPath = r.ConfigPath;
  // Filled by position, so the five values must keep the order in which ListConnectorOutput
  // declares them.
  for (const auto& c : r.LinkedConnectors)
    out.LinkedConnectors.push_back({c.ID, c.Name, c.Hostname, c.ListenerPort, c.ListenerID});
  resources::CopyEcsContainer(out, r);
  return out;
}

nlohmann::ordered_json listOutputDocument(const ListResourceOutput& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["display_name"] = r.DisplayName;
  putOptional(j, "hostname", r.Hostname);
  j["technology"] = r.Technology;
  putOptional(j, "provider", r.Provider);
  j["is_connected"] = r.IsConnected;
  putOptional(j, "is_current_context", r.IsCurrentContext);
  putOptional(j, "local_port", r.LocalPort);
  putOptional(j, "local_path", r.LocalPath);
  putOptional(j, "config_path", r.ConfigPath);
  if (!r.LinkedConnectors.empty()) {
    // `list` refers to the element inside `j`; adding another key to `j` while it is in use could
    // move that element.
    auto& list = j["linked_connectors"] = nlohmann::ordered_json::array();
    for (const auto& c : r.LinkedConnectors) list.push_back(connectorDocument(c));
  }
  putOptional(j, "cluster_arn", r.ClusterArn);
  putOptional(j, "service_name", r.ServiceName);
  putOptional(j, "task_arn", r.TaskArn);
  putOptional(j, "container_arn", r.ContainerArn);
  putOptional(j, "container_name", r.ContainerName);
  putOptional(j, "runtime_id", r.RuntimeId);
  return j;
}

}  // namespace ombrix::cli
