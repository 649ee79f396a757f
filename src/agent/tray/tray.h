#pragma once
// The agent's tray for the life of the process.
#include <functional>

#include "agent/tray/systray.h"

namespace ombrix::agent::tray {

// Shows the tray on the calling thread until it quits (its Quit item or tray::Quit), then
// runs onExit and returns. Where no tray can be shown it logs so and waits for tray::Quit.
void Run(Deps deps, std::function<void()> onExit);
// Quits the tray at most once per process; from any thread, also before Run starts.
void Quit();

}  // namespace ombrix::agent::tray
