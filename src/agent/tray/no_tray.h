#pragma once
// Stands in when no tray can be shown: nothing to display, waits until quit.
#include <condition_variable>
#include <mutex>

#include "agent/tray/facility.h"

namespace ombrix::agent::tray {

class NoTray : public Facility {
 public:
  // Never calls `ready`: without a menu nothing needs updating.
  void Run(std::function<void()> ready, std::function<void(ItemId)> clicked) override;
  void Quit() override;

  void SetIcon(Icon) override {}
  void SetTooltip(const std::string&) override {}
  ItemId AddItem(const ItemSpec&) override { return 0; }
  void AddSeparator() override {}
  void SetTitle(ItemId, const std::string&) override {}
  void SetVisible(ItemId, bool) override {}
  void SetEnabled(ItemId, bool) override {}
  void SetChecked(ItemId, bool) override {}

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace ombrix::agent::tray
