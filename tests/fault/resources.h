#pragma once
// Control-plane state for fault and end-to-end tests: resources whose Connector listens on
// loopback, and a session connected to one of them.
#include <string>

#include "cli_programs.h"

namespace ombrix::fault {

// One item of the control plane's "resources:" list.
std::string resource(const std::string& name, const std::string& technology, int connectorPort);

// State keys for a session: Connector certificates checked against the trusted CA, and these
// resources (each made by resource()).
std::string stateWith(const std::string& resources);

// A signed-in headless agent trusting the test CA, and one resource connected through it: the
// local port (0 when any step failed).
int connectedPort(e2e::Session& s, const std::string& caFile, const std::string& name);

}  // namespace ombrix::fault
