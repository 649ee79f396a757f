#pragma once
// One row of the resource browser: a resource, its technology and connection state.
#include <cstdint>
#include <memory>
#include <string>

#include "ipc/types.h"
#include "tui/list_item.h"

namespace ombrix::tui::browser {

class Item : public tui::DefaultItem {
 public:
  std::string Name;  // the resource's DisplayName
  ipc::Technology Technology;
  ipc::Resource Resource;
  // Stays the same when the row is replaced by an updated copy, so a late result finds it.
  std::uint64_t RowKey = 0;

  std::string Title() const override { return Name; }
  std::string FilterValue() const override { return Name; }
  std::string Description() const override;
};

// A row for the resource, with a key no other row has.
Item NewItem(const ipc::Resource& resource);

}  // namespace ombrix::tui::browser
