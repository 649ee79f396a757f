/*
 * A fixed in-memory table maps each kind of resource to its handling flags, and a lookup copies
 * one row out of it.
 */
#include "ipc/technologies.h"

namespace ombrix::ipc {

// The static table is built once, on the first call, even when threads race for it. Callers get a
// reference to that one instance. A new row repeats its key as Name.
const std::map<std::string, Technology>& Technologies() {
  //                                   Listed HasProxy HasConfig ConfigPath   AllowReconnect SupportsAutoconnect
  static const std::map<std::string, Technology> table = {
      {"postgres", {"postgres", true, true, false, "", false, true}},
      {"redshift", {"redshift", false, true, false, "", false, false}},
      {"mysql", {"mysql", true, true, false, "", false, false}},
      {"mongodb", {"mongodb", true, true, false, "", false, false}},
      {"kubernetes", {"kubernetes", true, false, true, "~/.kube/config", true, false}},
      {"s3", {"s3", false, false, false, "", false, false}},
      {"ssh", {"ssh", true, false, true, "~/.ssh/config", true, true}},
      {"http", {"http", true, true, false, "", false, false}},
      {"dynamodb", {"dynamodb", false, false, false, "", false, false}},
  };
  return table;
}

Technology LookupTechnology(const std::string& name) {
  auto it = Technologies().find(name);
  // A miss has an empty Name, which no table row has.
  return it == Technologies().end() ? Technology{} : it->second;
}

}  // namespace ombrix::ipc
