#pragma once
// What the tray menu needs from a notification-area implementation.
#include <functional>
#include <optional>
#include <string>

namespace ombrix::agent::tray {

using ItemId = int;

enum class Icon { Normal, UpdateAvailable };

struct ItemSpec {
  std::string title;
  std::string tooltip;
  bool checkable = false;
  bool checked = false;
  bool visible = true;
  bool enabled = true;
  // Added to this item's submenu instead of the top level.
  std::optional<ItemId> parent;
};

// Every operation is callable from any thread; changes show in the order they were made.
class Facility {
 public:
  virtual ~Facility() = default;

  // Runs the facility's loop until Quit. `ready` runs once items can be added; `clicked`
  // gets every click on an item and must not block. A Quit before Run makes Run return at once.
  virtual void Run(std::function<void()> ready, std::function<void(ItemId)> clicked) = 0;
  virtual void Quit() = 0;

  virtual void SetIcon(Icon icon) = 0;
  virtual void SetTooltip(const std::string& text) = 0;
  virtual ItemId AddItem(const ItemSpec& spec) = 0;
  virtual void AddSeparator() = 0;
  virtual void SetTitle(ItemId id, const std::string& title) = 0;
  virtual void SetVisible(ItemId id, bool visible) = 0;
  virtual void SetEnabled(ItemId id, bool enabled) = 0;
  // A click never changes the check mark by itself; only this does.
  virtual void SetChecked(ItemId id, bool checked) = 0;
};

}  // namespace ombrix::agent::tray
