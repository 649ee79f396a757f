/*
 * Runs a D-Bus daemon and a gnome-keyring daemon for one test and kills either on request. Start
 * writes the bus configuration, waits for the bus to answer, then starts the keyring on it, since
 * the keyring needs address_ to register its name. The bus is a child process held by bus_, while
 * the keyring detaches itself and is known only by the pid in keyring_. Both waits poll owner(),
 * which asks the bus who holds a name.
 */
#include "private_keyring.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>

#include "bounded.h"
#include "core/process.h"

namespace ombrix::fault {
namespace {

constexpr const char* kSecretService = "org.freedesktop.secrets";
constexpr const char* kKeyringPassword = "test";

// The keyring's files in the test's home, its control socket in a folder of its own.
std::vector<std::string> keyringEnv(const std::string& home, const std::string& dir, const std::string& address) {
  return {"HOME=" + home, "XDG_DATA_HOME=" + home + "/.local/share", "XDG_RUNTIME_DIR=" + dir + "/run",
          "DBUS_SESSION_BUS_ADDRESS=" + address, "GNOME_KEYRING_CONTROL="};
}

}  // namespace

PrivateKeyring::PrivateKeyring(std::string home, std::string dir) : home_(std::move(home)), dir_(std::move(dir)) {}

PrivateKeyring::~PrivateKeyring() {
  KillSecretService();
  KillBus();
}

Status PrivateKeyring::Start() {
  std::filesystem::create_directories(dir_ + "/run");
  std::filesystem::permissions(dir_ + "/run", std::filesystem::perms::owner_all);
  std::string config = dir_ + "/bus.conf";
  address_ = "unix:path=" + dir_ + "/bus";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the daemon below reads it.
  std::ofstream(config) << "<busconfig>\n<type>session</type>\n<listen>" << address_
                        << "</listen>\n<auth>EXTERNAL</auth>\n<policy context=\"default\">\n"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/>\n<allow eavesdrop=\"true\"/>\n"
                           "<allow own=\"*\"/>\n</policy>\n</busconfig>\n";
  // --nofork keeps the daemon as our direct child, so bus_->pid() is the bus itself and signals
  // reach it.
  bus_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config}, std::vector<std::string>{},
      dir_);
  // The wait ends early when the daemon dies, so a bad start does not cost the full ten seconds.
  // The second check tells that end from a bus that answered.
  if (!testing::eventually([&] { return owner("org.freedesktop.DBus") > 0 || !processAlive(bus_->pid()); }, 10s) ||
      !processAlive(bus_->pid()))
    return fail("the private D-Bus session did not start: " + bus_->err());
  return StartSecretService();
}

Status PrivateKeyring::StartSecretService() {
  process::Options o;
  o.env = keyringEnv(home_, dir_, address_);
  o.stdinData = kKeyringPassword;
  // The daemon forks and keeps running; its outputs must not hold ours open.
  o.captureStdout = false;
  o.discardOutput = true;
  auto r = process::run({"/usr/bin/gnome-keyring-daemon", "--unlock", "--components=secrets"}, o);
  if (!r) return fail(r.error());
  if (!testing::eventually([&] { return owner(kSecretService) > 0; }, 10s))
    return fail("the Secret Service did not come up on the private bus");
  // The process started above has forked, so the bus is asked for the pid of the one that really
  // serves the name.
  keyring_ = owner(kSecretService);
  return {};
}

// Runs dbus-send and reads the pid from its printed reply: "uint32 4242" gives 4242. A name
// without an owner makes dbus-send exit with an error, which becomes -1, as does a bus that cannot
// be reached.
pid_t PrivateKeyring::owner(const std::string& name) const {
  process::Options o;
  o.env = {"DBUS_SESSION_BUS_ADDRESS=" + address_};
  o.captureStderr = true;
  auto r = process::run({"/usr/bin/dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.GetConnectionUnixProcessID", "string:" + name},
                        o);
  std::smatch m;
  if (!r || r->exitCode != 0 || !std::regex_search(r->out, m, std::regex("uint32 ([0-9]+)"))) return -1;
  return static_cast<pid_t>(std::stol(m[1]));
}

void PrivateKeyring::KillSecretService() {
  // The pid is checked to still be the daemon: it is not our child, so nothing holds it for us.
  if (keyring_ > 0 && processAlive(keyring_)) {
    // A pid can be reused once its process has ended, so the command line must still name the
    // daemon before the signal goes out.
    std::ifstream cmd("/proc/" + std::to_string(keyring_) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    if (text.find("gnome-keyring-daemon") != std::string::npos) {
      ::kill(keyring_, SIGKILL);
      testing::eventually([&] { return !processAlive(keyring_); }, 5s);
    }
  }
  // Forgetting the pid makes a second call, such as the destructor's after a test's own, do
  // nothing.
  keyring_ = -1;
}

void PrivateKeyring::KillBus() {
  if (!bus_) return;
  bus_->signal(SIGKILL);
  bus_->wait(5s);
}

}  // namespace ombrix::fault
