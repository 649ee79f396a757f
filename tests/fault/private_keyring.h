#pragma once
// A D-Bus session bus and an unlocked gnome-keyring of the test's own, to take away at will.
// The bus activates nothing, so a Secret Service that is killed stays gone.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "core/error.h"

namespace ombrix::fault {

class PrivateKeyring {
 public:
  // home: where the keyring keeps its files; dir: the bus's socket and configuration.
  PrivateKeyring(std::string home, std::string dir);
  ~PrivateKeyring();  // ends whatever is still running
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Starts the bus, then the Secret Service with the login keyring unlocked.
  Status Start();
  Status StartSecretService();
  // "DBUS_SESSION_BUS_ADDRESS=..." for the programs that use this bus.
  std::string busEnv() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }

  // SIGKILL, as a crash would end them.
  void KillSecretService();
  void KillBus();

 private:
  // The process that owns a bus name, or -1.
  pid_t owner(const std::string& name) const;

  std::string home_, dir_, address_;
  std::unique_ptr<testing::ChildProcess> bus_;
  pid_t keyring_ = -1;
};

}  // namespace ombrix::fault
