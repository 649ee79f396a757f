#pragma once
// What a list shows: items that can be filtered, and the usual title-and-description kind.
#include <memory>
#include <string>

namespace ombrix::tui {

class Item {
 public:
  virtual ~Item() = default;
  // The text that filtering matches against.
  virtual std::string FilterValue() const = 0;
};

class DefaultItem : public Item {
 public:
  virtual std::string Title() const = 0;
  virtual std::string Description() const = 0;
};

// Items are shared and never changed in place: a changed row is a new item (SetItem).
using ItemPtr = std::shared_ptr<const Item>;

}  // namespace ombrix::tui
