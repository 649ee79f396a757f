#pragma once
// One page of resources as the command line and the terminal browser show them: each ECS
// service expanded into one entry per running container, technologies that are not listed
// left out.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/error.h"
#include "ipc/ipc_client.h"
#include "ipc/types.h"

namespace ombrix::resources {

struct Page {
  std::vector<ipc::Resource> Resources;
  std::string NextCursor;  // empty on the last page
};

// Copies the fields naming one ECS container between any two records that carry them.
template <class To, class From>
void CopyEcsContainer(To& to, const From& from) {
  std::tie(to.ClusterArn, to.ServiceName, to.TaskArn, to.ContainerArn, to.ContainerName, to.RuntimeId) =
      std::tie(from.ClusterArn, from.ServiceName, from.TaskArn, from.ContainerArn, from.ContainerName, from.RuntimeId);
}

// requireConnector: keep only resources that some Connector can reach.
Result<Page> ListPage(ipc::Ipc& client, const std::string& cursor, const std::string& order, int32_t limit,
                      bool requireConnector);

}  // namespace ombrix::resources
