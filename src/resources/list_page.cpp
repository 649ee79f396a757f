/*
 * Fetches one page from the agent, expands ECS services through expandEcs, then filters. Entries
 * keep the agent's order, with containers in their service's place. NextCursor is passed on as
 * received, so a page can hold more or fewer entries than limit, or none, while further pages
 * follow; callers must go by the cursor.
 */
#include "resources/list_page.h"

#include "clientconfig/arn.h"
#include "core/log.h"
#include "core/split.h"

namespace ombrix::resources {
namespace {

constexpr const char* kEcsProvider = "aws-ecs";

// The service's entry becomes one entry per container; a container whose task cannot be
// named is skipped, and a failed listing drops the service.
void expandEcs(ipc::Ipc& client, const ipc::Resource& service, std::vector<ipc::Resource>& out) {
  auto containers = client.ListECSContainers(service.ID);
  if (!containers) {
    log::error("Error in ListECSContainers", containers.error(), {{"resource", service.Name}});
    return;
  }
  for (const auto& c : *containers) {
    auto arn = clientconfig::arn::Parse(c.TaskArn);
    if (!arn) {
      log::error("Invalid ECS task ARN", arn.error(), {{"task_arn", c.TaskArn}});
      continue;
    }
    // "task/<cluster>/<task id>"
    auto pieces = splitAt(arn->Resource, '/');
    // "task/dev/0abc" splits into three pieces with the task id last. "task/0abc" gives two and is
    // skipped.
    if (pieces.size() != 3) {
      log::error("invalid ECS task ARN: " + c.TaskArn);
      continue;
    }
    // The copy keeps the service's ID and connectors, so containers of one service share an ID and
    // are told apart by DisplayName and the container fields.
    ipc::Resource entry = service;
    entry.DisplayName = service.DisplayName + "-" + pieces[2] + "-" + c.ContainerName;
    CopyEcsContainer(entry, c);
    out.push_back(std::move(entry));
  }
}

}  // namespace

Result<Page> ListPage(ipc::Ipc& client, const std::string& cursor, const std::string& order, int32_t limit,
                      bool requireConnector) {
  auto reply = client.ListResources({cursor, order, limit});
  if (!reply) return fail(reply.error());
  std::vector<ipc::Resource> emitted;
  for (auto& r : reply->Resources) {
    if (r.Provider == kEcsProvider)
      expandEcs(client, r, emitted);
    else
      emitted.push_back(std::move(r));
  }
  Page page;
  page.NextCursor = reply->NextCursor;
  for (auto& r : emitted) {
    if (!r.Technology.Listed) continue;
    if (requireConnector && r.LinkedConnectors.empty()) continue;
    page.Resources.push_back(std::move(r));
  }
  return page;
}

}  // namespace ombrix::resources
