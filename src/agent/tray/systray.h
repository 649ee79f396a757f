#pragma once
// The tray menu: sign-in state, version and update state, preferences, sign-in and
// sign-out, quit. Its clicks and update rounds run beside the facility's own loop.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "agent/tray/facility.h"
#include "agent/tray/ticker.h"
#include "agent/update.h"
#include "api/browser_opener.h"
#include "api/client.h"
#include "auth/auth.h"
#include "core/error.h"

namespace ombrix::agent::tray {

struct Deps {
  std::shared_ptr<auth::Auth> authClient;
  std::shared_ptr<api::ControlPlaneClient> apiClient;
  std::shared_ptr<Update> updateClient;
  std::string version;
  bool isSandboxed = false;
  // Fetches and stores what a fresh sign-in needs (credentials, AWS files, SSH key,
  // device-trust key), stopping at the first failure.
  std::function<Status()> fetchAfterLogin;
};

// Outside effects, replaced in tests. Empty members take the real ones.
struct Hooks {
  std::shared_ptr<Ticker> ticker;
  std::shared_ptr<api::BrowserOpener> opener;
  std::function<bool()> login;  // default: the control-plane client's browser sign-in
  std::string homeUrl;          // default: the deployment settings
  std::string assetsUrl;
  std::optional<bool> proxyEnabled;  // default: the network-extension build switch
  // Told after each click has been handled.
  std::function<void(ItemId)> clickHandled;
};

inline constexpr auto kStatusInterval = std::chrono::seconds(5);
inline constexpr auto kUpdateInterval = std::chrono::seconds(60);

class Systray : public std::enable_shared_from_this<Systray> {
 public:
  static std::shared_ptr<Systray> New(Deps deps, std::shared_ptr<Facility> facility, Hooks hooks = {});
  ~Systray();

  // Runs the tray until it quits, then `onExit`; returns after both.
  void Run(std::function<void()> onExit);
  // Quits the tray; only the first call counts. Callable from any thread, also before Run.
  void Quit();

 private:
  Systray(Deps deps, std::shared_ptr<Facility> facility, Hooks hooks);

  void onReady();
  void clickLoop();
  void handleClick(ItemId id);
  void onLogin();
  void checkUserLoggedIn();
  void checkIfUserIsLoggedIn();
  void checkUpdate();
  bool signedIn();
  void openUrl(const std::string& url, const char* errorMessage);
  void startTask(std::function<void(std::stop_token)> body);

  Deps deps_;
  std::shared_ptr<Facility> facility_;
  Hooks hooks_;

  ItemId status_ = -1, version_ = -1, updateState_ = -1, download_ = -1, preferences_ = -1, installInPath_ = -1,
         startOnLogin_ = -1, about_ = -1, logout_ = -1, login_ = -1, quit_ = -1;
  bool startOnLoginChecked_ = false;  // the click loop's alone once it runs

  std::atomic<bool> quitRequested_{false};
  std::stop_source stop_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<ItemId> clicks_;
  bool clicksClosed_ = false;
  std::vector<std::jthread> tasks_;
};

}  // namespace ombrix::agent::tray
