#pragma once
// The signed-in user: kept by the secret store, sent by the control plane, carried over IPC.
#include <string>

namespace ombrix::ipc {

struct User {
  std::string ID, OrgId, FirstName, LastName, Email;
  friend bool operator==(const User&, const User&) = default;
};

}  // namespace ombrix::ipc
