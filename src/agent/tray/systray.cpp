/*
 * Drives the tray menu over a Facility. Run blocks in the facility's loop; once that is ready,
 * onReady builds the items and starts tasks that poll the login state and updates and handle
 * clicks. The facility's callback only queues clicks, and clickLoop takes them one at a time. When
 * the loop ends, Run closes the queue, asks the tasks to stop, calls onExit and joins them. The
 * queue, its closed flag and the task list are shared under mu_.
 */
#include "agent/tray/systray.h"

#include <string_view>

#include "agent/tray/autostart.h"
#include "agent/tray/download.h"
#include "core/build_info.h"
#include "core/log.h"
#include "core/settings.h"
#include "credentials/fetchers.h"

namespace ombrix::agent::tray {
namespace {

constexpr int kDisabled = 1, kHidden = 2, kChecked = 4;

ItemSpec item(std::string title, int flags = 0, std::optional<ItemId> parent = std::nullopt) {
  ItemSpec spec;
  spec.title = std::move(title);
  spec.enabled = !(flags & kDisabled);
  spec.visible = !(flags & kHidden);
  // One flag sets both, so a checkable item starts out checked; onReady corrects Start on Login
  // right after adding it.
  spec.checkable = spec.checked = flags & kChecked;
  spec.parent = parent;
  return spec;
}

}  // namespace

// The object must be owned by a shared_ptr, since Run and onReady call shared_from_this.
std::shared_ptr<Systray> Systray::New(Deps deps, std::shared_ptr<Facility> facility, Hooks hooks) {
  return std::shared_ptr<Systray>(new Systray(std::move(deps), std::move(facility), std::move(hooks)));
}

Systray::Systray(Deps deps, std::shared_ptr<Facility> facility, Hooks hooks)
    : deps_(std::move(deps)), facility_(std::move(facility)), hooks_(std::move(hooks)) {
  if (!hooks_.ticker) hooks_.ticker = realTicker();
  if (!hooks_.opener) hooks_.opener = std::make_shared<api::XdgOpener>();
  // The closure holds its own copy of the client pointer, and a null client counts as a failed
  // login.
  if (!hooks_.login) hooks_.login = [api = deps_.apiClient] { return api && api->Login(); };
  if (hooks_.homeUrl.empty()) hooks_.homeUrl = settings().homeUrl;
  if (hooks_.assetsUrl.empty()) hooks_.assetsUrl = settings().assetsUrl;
  // onReady dereferences this value, so it has to be set by now. Only the exact text "true" turns
  // it on.
  if (!hooks_.proxyEnabled) hooks_.proxyEnabled = std::string_view(kNetworkExtension) == "true";
}

Systray::~Systray() = default;

void Systray::Run(std::function<void()> onExit) {
  auto self = shared_from_this();
  // The facility keeps the click callback after Run: a strong reference there would be a cycle.
  facility_->Run([self] { self->onReady(); }, [weak = weak_from_this()](ItemId id) {
    // The facility may outlive this object, so a late click can find it gone.
    auto self = weak.lock();
    if (!self) return;
    std::lock_guard lock(self->mu_);
    if (self->clicksClosed_) return;
    self->clicks_.push_back(id);
    self->cv_.notify_one();
  });
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(mu_);
    // Closing and swapping under one lock means startTask cannot add a thread that nobody would
    // join.
    clicksClosed_ = true;
    cv_.notify_all();
    // The joins below work on a local list without holding mu_, which clickLoop needs in order to
    // wake and return.
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t.request_stop();
  // onExit does not wait for a round in progress, so tasks may still be running beside it.
  if (onExit) onExit();
  // Rounds end at their next wait; the click loop after the click in hand.
  for (auto& t : tasks) t.join();
}

void Systray::Quit() {
  // The Quit item and an outside caller may both get here; only the first call reaches the
  // facility.
  if (quitRequested_.exchange(true)) return;
  facility_->Quit();
}

void Systray::startTask(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mu_);
  if (clicksClosed_) return;
  tasks_.emplace_back(std::move(body));
}

// Each task starts after the item ids it reads are stored. Moving a startTask call above those
// assignments would make it race with them.
void Systray::onReady() {
  auto& f = *facility_;
  f.SetIcon(Icon::Normal);
  f.SetTooltip("Ombrix");

  status_ = f.AddItem(item("Connected", kDisabled));
  auto self = shared_from_this();
  startTask([self](std::stop_token st) {
    while (self->hooks_.ticker->wait(st, kStatusInterval)) self->checkUserLoggedIn();
  });
  f.AddSeparator();
  auto versionItem = item("Version " + deps_.version, kDisabled);
  versionItem.tooltip = *hooks_.proxyEnabled ? "proxy enabled" : "proxy disabled";
  version_ = f.AddItem(versionItem);
  updateState_ = f.AddItem(item("Running latest version", kDisabled));
  download_ = f.AddItem(item("Download update", kHidden));
  // Checks for an update at once and then at intervals, while the login rounds wait first and
  // leave the initial titles standing until then.
  startTask([self](std::stop_token st) {
    do {
      self->checkUpdate();
    } while (self->hooks_.ticker->wait(st, kUpdateInterval));
  });
  preferences_ = f.AddItem(item("Preferences"));
  installInPath_ = f.AddItem(item("Install in PATH", 0, preferences_));
  startOnLogin_ = f.AddItem(item("Start on Login", kChecked, preferences_));
  // Later changes come from the click loop, which starts last, so this flag needs no lock.
  startOnLoginChecked_ = isAutostartEnabled();
  f.SetChecked(startOnLogin_, startOnLoginChecked_);
  about_ = f.AddItem(item("About Ombrix"));
  f.AddSeparator();
  logout_ = f.AddItem(item("Logout"));
  login_ = f.AddItem(item("Login", kHidden));
  startTask([self](std::stop_token st) {
    while (self->hooks_.ticker->wait(st, kStatusInterval)) self->checkIfUserIsLoggedIn();
  });
  quit_ = f.AddItem(item("Quit"));

  startTask([self](std::stop_token) { self->clickLoop(); });
}

void Systray::clickLoop() {
  while (true) {
    ItemId id;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return clicksClosed_ || !clicks_.empty(); });
      // Clicks still queued at closing are dropped.
      if (clicksClosed_) return;
      id = clicks_.front();
      clicks_.pop_front();
    }
    // Handled without the lock, so a slow action does not block the callback that queues clicks.
    handleClick(id);
    if (hooks_.clickHandled) hooks_.clickHandled(id);
    if (id == quit_) return;
  }
}

void Systray::handleClick(ItemId id) {
  if (id == quit_) {
    Quit();
  } else if (id == login_) {
    auto self = shared_from_this();
    // Login runs on its own thread to keep the menu responding; it is detached, so Run does not
    // wait for it.
    std::thread([self] { self->onLogin(); }).detach();
  } else if (id == logout_) {
    auto auth = deps_.authClient;
    bool sandboxed = deps_.isSandboxed;
    // Captures only what it needs, not the tray object. The stored files are removed even if
    // Logout fails.
    std::thread([auth, sandboxed] {
      if (auto st = auth->Logout(); !st) log::error("Error when logging out", st.error());
      if (auto st = credentials::RemoveStoredFiles(sandboxed); !st) log::error("Error when logging out", st.error());
    }).detach();
    // Hidden without waiting for the result; the next login round sets both items from the actual
    // token.
    facility_->SetVisible(logout_, false);
  } else if (id == about_) {
    openUrl(hooks_.homeUrl, "Error when trying to open browser");
  } else if (id == download_) {
    openUrl(installerUrl(hooks_.assetsUrl, deps_.updateClient->GetLatestVersion(), packageArch()),
            "Error when trying to open browser for update");
  } else if (id == installInPath_) {
    log::error("Error when installing cli in path", Error("unsupported platform: linux"));
  } else if (id == startOnLogin_) {
    // The remembered state flips only on success, so a failed change is tried again on the next
    // click.
    if (startOnLoginChecked_) {
      if (auto st = disableAutostart(); !st) {
        log::error("Error when disabling autostart", st.error());
      } else {
        startOnLoginChecked_ = false;
      }
    } else if (auto st = enableAutostart(); !st) {
      log::error("Error when enabling autostart", st.error());
    } else {
      startOnLoginChecked_ = true;
    }
    // Also after a failure: the mark shows what is in place.
    facility_->SetChecked(startOnLogin_, startOnLoginChecked_);
  }
}

void Systray::openUrl(const std::string& url, const char* errorMessage) {
  if (auto st = hooks_.opener->Open(url); !st) log::error(errorMessage, st.error());
}

// A token error is logged and counts as signed out, just like an empty token.
bool Systray::signedIn() {
  auto token = deps_.authClient->GetToken();
  if (!token) log::error("Error when getting auth status", token.error());
  return token && !token->empty();
}

void Systray::checkUserLoggedIn() { facility_->SetTitle(status_, signedIn() ? "Connected" : "Disconnected"); }

void Systray::checkIfUserIsLoggedIn() {
  bool in = signedIn();
  facility_->SetVisible(logout_, in);
  facility_->SetVisible(login_, !in);
}

// Sets icon, title and download item in every round, so a later round can take back an earlier
// notice.
void Systray::checkUpdate() {
  if (deps_.updateClient->IsNewVersionAvailable()) {
    facility_->SetIcon(Icon::UpdateAvailable);
    if (deps_.isSandboxed) {
      facility_->SetTitle(updateState_, "New version available. Update through the App Store");
      facility_->SetVisible(download_, false);
    } else {
      facility_->SetTitle(updateState_, "New version available.");
      facility_->SetVisible(download_, true);
    }
  } else {
    facility_->SetIcon(Icon::Normal);
    facility_->SetTitle(updateState_, "Running latest version");
    facility_->SetVisible(download_, false);
  }
}

void Systray::onLogin() {
  // A failed login or fetch returns early and leaves the Login item as it was.
  if (!hooks_.login()) return;
  if (deps_.fetchAfterLogin) {
    if (auto st = deps_.fetchAfterLogin(); !st) return;
  }
  facility_->SetVisible(login_, false);
}

}  // namespace ombrix::agent::tray
