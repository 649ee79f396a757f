/*
 * Run sleeps until Quit sets a lasting flag, so a Quit that comes first is not lost.
 */
#include "agent/tray/no_tray.h"

namespace ombrix::agent::tray {

void NoTray::Run(std::function<void()>, std::function<void(ItemId)>) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return quit_; });
}

void NoTray::Quit() {
  std::lock_guard lock(mu_);
  quit_ = true;
  cv_.notify_all();
}

}  // namespace ombrix::agent::tray
