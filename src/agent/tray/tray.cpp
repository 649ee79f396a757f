/*
 * Keeps the running tray and a quit flag under one mutex, so Run and Quit may come in either
 * order: an early Quit is remembered and applied before the tray runs. The lock is free while the
 * tray runs, or Quit would block.
 */
#include "agent/tray/tray.h"

#include <mutex>

#include "agent/tray/desktop_facility.h"
#include "agent/tray/no_tray.h"
#include "core/log.h"

namespace ombrix::agent::tray {
namespace {

std::mutex mu;
std::shared_ptr<Systray> running;
bool quitRequested = false;

}  // namespace

void Run(Deps deps, std::function<void()> onExit) {
  std::shared_ptr<Facility> facility;
  if (auto desktop = openDesktopFacility()) {
    facility = *desktop;
  } else {
    log::warn("No tray available", desktop.error());
    facility = std::make_shared<NoTray>();
  }
  auto tray = Systray::New(std::move(deps), facility);
  {
    std::lock_guard lock(mu);
    running = tray;
    if (quitRequested) tray->Quit();
  }
  tray->Run(std::move(onExit));
  std::lock_guard lock(mu);
  running.reset();
}

void Quit() {
  std::lock_guard lock(mu);
  quitRequested = true;
  if (running) running->Quit();
}

}  // namespace ombrix::agent::tray
