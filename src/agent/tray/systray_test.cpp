/*
 * Runs a Systray on its own thread against a fake menu facility, a ticker moved by hand, a
 * recording browser opener and a canned version server. A test usually calls start(), then moves
 * time with ticker->advance or presses an item with click(), and reads the outcome from the
 * facility, the log or the temporary home. Effects that may finish on another thread are polled
 * with eventually. TearDown quits and joins the tray when the test has not done so itself.
 */
#include "agent/tray/systray.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/tray/autostart.h"
#include "tray/fake_facility.h"
#include "core/rfc3339.h"
#include "child_process.h"
#include "temp_home.h"

namespace ombrix::agent::tray {
namespace {

using namespace std::chrono_literals;
using testing::FakeFacility;
using testing::LogCapture;
using testing::ManualTicker;

// Answers every request with status 200 and the current body, whatever its URL. The mutex lets a
// test publish a version while another thread is fetching.
class VersionFile : public api::HttpTransport {
 public:
  Result<api::HttpResponse> RoundTrip(const api::HttpRequest&) override {
    std::lock_guard lock(mu);
    return api::HttpResponse{200, {}, body};
  }
  void publish(std::string v) {
    std::lock_guard lock(mu);
    body = std::move(v);
  }
  std::mutex mu;
  std::string body = "0.5.5";
};

class RecordingOpener : public api::BrowserOpener {
 public:
  // The URL is recorded before `broken` is looked at, so a failed open still counts in opened().
  Status Open(const std::string& url) override {
    std::lock_guard lock(mu);
    urls.push_back(url);
    if (broken) return fail("xdg-open failed with status 3");
    return {};
  }
  // Returns a copy taken under the lock, so the caller compares a snapshot while another thread
  // may still append.
  std::vector<std::string> opened() {
    std::lock_guard lock(mu);
    return urls;
  }
  std::mutex mu;
  std::vector<std::string> urls;
  bool broken = false;
};

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    home.apply();
    ::unsetenv("XDG_CONFIG_HOME");
    // The log sinks outlive the fixture, so TearDown has to put standard error back or later tests
    // would log into this capture.
    log::install({logs});
    auth = std::make_shared<auth::Auth>("ombrix", true);
    update = std::make_shared<Update>("0.5.5", "http://127.0.0.1:9/desktop-app/VERSION", versions);
  }
  // A joinable runner means the test left its tray running. It must be joined here, because its
  // lambdas use the fixture and destroying a joinable std::thread ends the process.
  void TearDown() override {
    if (runner.joinable()) {
      tray->Quit();
      runner.join();
    }
    log::install({log::standardError()});
  }

  // Copies ticker, opener and proxyEnabled as they are at the call, so a test changes them before
  // start(). The lambdas keep a plain `this`, so the tray's threads must end before the fixture
  // does.
  Hooks hooks() {
    Hooks h;
    h.ticker = ticker;
    h.opener = opener;
    h.login = [this] {
      ++logins;
      return loginSucceeds.load();
    };
    h.homeUrl = "http://127.0.0.1:9/home";
    h.assetsUrl = "http://127.0.0.1:9/assets/";
    h.proxyEnabled = proxyEnabled;
    // Counts clicks whose handling is over; click() waits on this number.
    h.clickHandled = [this](ItemId) { ++handled; };
    return h;
  }
  // Starts the tray and waits until its menu is built and every task waits for its next round.
  void start(bool sandboxed = false) {
    // The control-plane client may be null because hooks() supplies the login that would otherwise
    // go through it.
    Deps deps{auth, nullptr, update, "0.5.5", sandboxed, [this]() -> Status {
                ++fetches;
                if (!fetchSucceeds) return fail("failed to fetch credentials");
                return {};
              }};
    tray = Systray::New(std::move(deps), facility, hooks());
    runner = std::thread([this] { tray->Run([this] { ++exits; }); });
    facility->waitReady();
    // The menu must exist before a test looks up items, and the three waiting tasks must have
    // reached the ticker before it moves time, hence both waits in this order.
    ticker->settle(3);
  }
  void click(const std::string& title) {
    // Read before the click goes out: read afterwards, a quickly handled click would already be
    // counted and the wait would time out. A failed ASSERT leaves only this helper, not the
    // calling test.
    int before = handled;
    facility->click(facility->find(title));
    ASSERT_TRUE(ombrix::testing::eventually([&] { return handled > before; }, 10s)) << title;
  }
  // Stores a token together with an expiry one hour ahead, far longer than a test runs, so the
  // session stays valid throughout.
  void signIn() {
    auto expiry = formatRfc3339Utc(std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now() + std::chrono::hours(1)));
    ASSERT_TRUE(auth->SetSecret(auth::keys::Token, "session-token"));
    ASSERT_TRUE(auth->SetSecret(auth::keys::TokenExpiresAt, expiry));
  }
  bool visible(const std::string& title) { return facility->item(facility->find(title)).visible; }
  // Holds while XDG_CONFIG_HOME is unset, as SetUp leaves it, so that the entry goes under HOME.
  std::string autostartFile() { return home.home() + "/.config/autostart/ombrix-agent.desktop"; }

  // Declared first and so destroyed last, after the members that may use files in it.
  ombrix::testing::TempHome home;
  std::shared_ptr<LogCapture> logs = std::make_shared<LogCapture>();
  std::shared_ptr<auth::Auth> auth;
  std::shared_ptr<VersionFile> versions = std::make_shared<VersionFile>();
  std::shared_ptr<Update> update;
  std::shared_ptr<FakeFacility> facility = std::make_shared<FakeFacility>();
  std::shared_ptr<ManualTicker> ticker = std::make_shared<ManualTicker>();
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<Systray> tray;
  std::thread runner;
  // Changed on the tray's threads and read by the test, hence atomic.
  std::atomic<int> handled{0}, logins{0}, fetches{0}, exits{0};
  std::atomic<bool> loginSucceeds{true}, fetchSucceeds{true};
  bool proxyEnabled = false;
};

// No session is stored here, yet the menu opens with Connected and Logout; a later status round
// corrects that.
TEST_F(TrayMenu, StartsWithTheItemsInOrderAndTheirStartStates) {
  start();
  struct Row {
    const char* title;
    bool enabled, visible, checkable;
    const char* tooltip;
    bool inSubmenu;
  } rows[] = {
      {"Connected", false, true, false, "", false},
      {"-", false, false, false, "", false},
      {"Version 0.5.5", false, true, false, "proxy disabled", false},
      {"Running latest version", false, true, false, "", false},
      {"Download update", true, false, false, "", false},
      {"Preferences", true, true, false, "", false},
      {"Install in PATH", true, true, false, "", true},
      {"Start on Login", true, true, true, "", true},
      {"About Ombrix", true, true, false, "", false},
      {"-", false, false, false, "", false},
      {"Logout", true, true, false, "", false},
      {"Login", true, false, false, "", false},
      {"Quit", true, true, false, "", false},
  };
  auto entries = facility->entries();
  ASSERT_EQ(entries.size(), std::size(rows));
  auto prefs = facility->find("Preferences");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& row = rows[i];
    const auto& e = entries[i];
    SCOPED_TRACE(row.title);
    // For a separator only the flag is compared; the other columns of its row are filler.
    if (std::string(row.title) == "-") {
      EXPECT_TRUE(e.separator);
      continue;
    }
    EXPECT_EQ(e.spec.title, row.title);
    EXPECT_EQ(e.spec.enabled, row.enabled);
    EXPECT_EQ(e.spec.visible, row.visible);
    EXPECT_EQ(e.spec.checkable, row.checkable);
    EXPECT_EQ(e.spec.tooltip, row.tooltip);
    EXPECT_EQ(e.spec.parent.has_value(), row.inSubmenu);
    if (row.inSubmenu) {
      EXPECT_EQ(*e.spec.parent, prefs);
    }
  }
  EXPECT_FALSE(facility->item(facility->find("Start on Login")).checked);  // no entry in this home
  EXPECT_EQ(facility->tooltip(), "Ombrix");
  EXPECT_EQ(facility->icon(), Icon::Normal);
}

TEST_F(TrayMenu, ShowsTheNetworkExtensionSwitchAndAnAutostartInPlace) {
  proxyEnabled = true;
  // The entry has to be in place before start(), since the mark is checked without a click or a
  // round in between.
  ASSERT_TRUE(enableAutostart());
  start();
  // The beginning of a title is enough for find(): "Version" reaches "Version 0.5.5".
  EXPECT_EQ(facility->item(facility->find("Version")).tooltip, "proxy enabled");
  EXPECT_TRUE(facility->item(facility->find("Start on Login")).checked);
}

TEST_F(TrayMenu, SignedOutShowsWithinFiveSecondsAndSigningInTurnsItBack) {
  start();
  EXPECT_TRUE(visible("Logout"));
  EXPECT_FALSE(visible("Login"));
  // Four seconds fall short of the five-second status interval, so nothing may change yet; the one
  // second after it completes the round.
  ticker->advance(4s, 3);
  EXPECT_EQ(facility->item(0).title, "Connected");
  ticker->advance(1s, 3);
  EXPECT_EQ(facility->item(0).title, "Disconnected");
  EXPECT_FALSE(visible("Logout"));
  EXPECT_TRUE(visible("Login"));
  EXPECT_TRUE(logs->has("Error when getting auth status"));

  signIn();
  ticker->advance(5s, 3);
  EXPECT_EQ(facility->item(0).title, "Connected");
  EXPECT_TRUE(visible("Logout"));
  EXPECT_FALSE(visible("Login"));
}

TEST_F(TrayMenu, ANewVersionShowsWithinSixtySecondsWithItsDownloadAddress) {
  struct Case {
    bool sandboxed;
    const char* title;
    bool download;
  } cases[] = {
      {false, "New version available.", true},
      {true, "New version available. Update through the App Store", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sandboxed);
    // Each case gets a fresh facility, ticker and Update, otherwise the second would begin with
    // the update icon and the 0.6.0 found by the first.
    facility = std::make_shared<FakeFacility>();
    ticker = std::make_shared<ManualTicker>();
    versions->publish("0.5.5");
    update = std::make_shared<Update>("0.5.5", "http://127.0.0.1:9/desktop-app/VERSION", versions);
    update->checkOnce();
    start(c.sandboxed);
    // The id is kept because the title changes below and could no longer be used to find the item.
    auto state = facility->find("Running latest version");
    EXPECT_FALSE(visible("Download update"));

    versions->publish("0.6.0");
    update->checkOnce();
    // 59 s and then 1 s make up the 60 s update interval. The new version is already known to
    // Update, yet the menu must show it only at its own round.
    ticker->advance(59s, 3);
    EXPECT_EQ(facility->item(state).title, "Running latest version");
    EXPECT_EQ(facility->icon(), Icon::Normal);
    ticker->advance(1s, 3);
    EXPECT_EQ(facility->item(state).title, c.title);
    EXPECT_EQ(facility->icon(), Icon::UpdateAvailable);
    EXPECT_EQ(visible("Download update"), c.download);
    if (c.download) {
      click("Download update");
      EXPECT_EQ(opener->opened(), std::vector<std::string>{
                                      "http://127.0.0.1:9/assets/desktop-app/linux/ombrix-desktop_0.6.0_linux_amd64.deb"});
    }

    // The runner is joined in every pass because assigning to a joinable std::thread in the next
    // start() would end the process.
    tray->Quit();
    runner.join();
  }
}

TEST_F(TrayMenu, LinksAndTheUnsupportedInstallAreLogged) {
  start();
  click("About Ombrix");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"http://127.0.0.1:9/home"});
  opener->broken = true;
  click("About Ombrix");
  EXPECT_TRUE(logs->has("Error when trying to open browser", "xdg-open failed with status 3"));
  // The item is hidden at this point, but the fake delivers the click all the same, so the handler
  // has to cope with it.
  click("Download update");
  EXPECT_TRUE(logs->has("Error when trying to open browser for update"));
  click("Install in PATH");
  EXPECT_TRUE(logs->has("Error when installing cli in path", "unsupported platform: linux"));
}

TEST_F(TrayMenu, LogoutHidesAtOnceAndForgetsTheSession) {
  signIn();
  start();
  click("Logout");
  EXPECT_FALSE(visible("Logout"));
  // Hiding is checked right after the click, whereas the removal of the token is polled because it
  // may still be going on when click() returns.
  EXPECT_TRUE(ombrix::testing::eventually([&] { return !auth->GetToken(); }, 10s));
  EXPECT_EQ(facility->item(0).title, "Connected");  // until the next round
  ticker->advance(5s, 3);
  EXPECT_EQ(facility->item(0).title, "Disconnected");
  EXPECT_TRUE(visible("Login"));
}

TEST_F(TrayMenu, LoginHidesItselfOnlyAfterTheWholeFetch) {
  start();
  // One status round without a session brings up the Login item that the cases need.
  ticker->advance(5s, 3);
  ASSERT_TRUE(visible("Login"));
  struct Case {
    bool login, fetch;
    int fetches;
    // A refused login must not fetch at all, and a failed fetch must leave Login on show. The full
    // success comes last because it hides the item the other cases click.
    bool loginShown;
  } cases[] = {{false, true, 0, true}, {true, false, 1, true}, {true, true, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::pair(c.login, c.fetch)));
    loginSucceeds = c.login;
    fetchSucceeds = c.fetch;
    // Reset for each case, so the counts below belong to this click alone.
    logins = fetches = 0;
    click("Login");
    ASSERT_TRUE(ombrix::testing::eventually([&] { return logins == 1 && fetches == c.fetches; }, 10s));
    if (c.loginShown) std::this_thread::sleep_for(100ms);  // give a wrong hide the chance to show
    EXPECT_TRUE(ombrix::testing::eventually([&] { return visible("Login") == c.loginShown; }, 10s));
  }
}

TEST_F(TrayMenu, StartOnLoginWritesAndRemovesTheEntryAndTheMarkTellsTheTruth) {
  start();
  auto mark = [&] { return facility->item(facility->find("Start on Login")).checked; };
  click("Start on Login");
  EXPECT_TRUE(mark());
  auto exe = executablePath();
  ASSERT_TRUE(exe);
  EXPECT_EQ(ombrix::testing::readFile(autostartFile()), autostartEntry(*exe));
  click("Start on Login");
  EXPECT_FALSE(mark());
  EXPECT_FALSE(std::filesystem::exists(autostartFile()));

  // The folder cannot be made (a file is in the way): logged, the mark stays off.
  std::filesystem::remove(home.home() + "/.config/autostart");
  // A plain file now has the folder's name. The folder could be removed just before because the
  // second click had emptied it; remove() refuses a directory with content.
  std::ofstream(home.home() + "/.config/autostart") << "in the way";
  click("Start on Login");
  EXPECT_FALSE(mark());
  EXPECT_TRUE(logs->has("Error when enabling autostart"));
  std::filesystem::remove(home.home() + "/.config/autostart");

  // Nowhere to put it.
  ::unsetenv("HOME");
  // SetUp already cleared XDG_CONFIG_HOME, so without HOME there is no place left for the entry.
  click("Start on Login");
  EXPECT_FALSE(mark());
  EXPECT_TRUE(logs->has("Error when enabling autostart", "XDG_CONFIG_HOME and HOME are not set"));
  home.apply();

  // A failed removal leaves the entry and the mark.
  click("Start on Login");
  ASSERT_TRUE(mark());
  std::filesystem::remove(autostartFile());
  // A directory with content takes the entry's name: the path still exists, but a plain remove
  // fails on it.
  std::filesystem::create_directories(autostartFile() + "/inside");
  click("Start on Login");
  EXPECT_TRUE(mark());
  EXPECT_TRUE(logs->has("Error when disabling autostart"));
}

TEST_F(TrayMenu, QuitsOnceFromTheMenuAndFromOutside) {
  start();
  // Two quits race from different threads, and a third follows after the end; the facility must
  // see exactly one.
  std::thread outside([&] { tray->Quit(); });
  facility->click(facility->find("Quit"));
  outside.join();
  runner.join();
  tray->Quit();
  EXPECT_EQ(facility->quits(), 1);
  EXPECT_EQ(exits, 1);
  // The facility outlives the tray and keeps its click callback: that must not keep the tray.
  std::weak_ptr<Systray> gone = tray;
  tray.reset();
  EXPECT_TRUE(gone.expired());
  // The facility still calls its stored callback although the tray is gone, and that must do no
  // harm.
  facility->click(0);
}

TEST_F(TrayMenu, AQuitBeforeTheTrayRunsEndsItAtOnce) {
  tray = Systray::New({auth, nullptr, update, "0.5.5", false, {}}, facility, hooks());
  tray->Quit();
  // Runs on the test's own thread, so it returns only because the earlier quit was remembered. The
  // menu is not even built, as the empty entries show.
  tray->Run([&] { ++exits; });
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(facility->entries().empty());
}

}  // namespace
}  // namespace ombrix::agent::tray
