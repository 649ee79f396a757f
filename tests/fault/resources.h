#pragma once
// Control-plane state for fault tests: resources whose Connector listens on loopback.
#include <string>

namespace ombrix::fault {

// One item of the control plane's "resources:" list.
std::string resource(const std::string& name, const std::string& technology, int connectorPort);

// State keys for a session: Connector certificates checked against the trusted CA, and these
// resources (each made by resource()).
std::string stateWith(const std::string& resources);

}  // namespace ombrix::fault
