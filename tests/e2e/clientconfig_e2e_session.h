#pragma once
// Test-only: one temporary home with the development control plane serving the resources a
// test names, a headless agent signed in as "ann", and every program run with that home.
#include <memory>
#include <string>
#include <vector>

#include "cli_programs.h"
#include "temp_home.h"

namespace ombrix::e2e {

class ConfigSession {
 public:
  // resourcesYaml: the items of the control plane's "resources:" list, indented by two spaces.
  explicit ConfigSession(const std::string& resourcesYaml, const std::string& orgId = "org-dev");
  ~ConfigSession();
  ConfigSession(const ConfigSession&) = delete;
  ConfigSession& operator=(const ConfigSession&) = delete;

  const std::string& home() const { return home_.home(); }
  const std::string& runtime() const { return home_.runtime(); }
  // A scratch folder inside the home for the test's own files.
  const std::string& dir() const { return dir_; }
  bool controlPlaneUp() const { return !api_.empty(); }

  // A headless agent, waited for until its socket answers.
  bool startAgent();
  int stopAgent();
  // `ombrix auth login --yes`; the control plane approves at once.
  CommandRun login();

  CommandRun ombrix(const std::vector<std::string>& args);
  // argv[0] must be an absolute path. Bounded by a timeout; extraEnv goes over the session's.
  CommandRun run(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

  // The process log and the agent's own output, for failure messages.
  std::string diagnostics() const;
  std::vector<std::string> env() const;

 private:
  std::vector<std::string> agentEnv() const;

  testing::TempHome home_;
  std::string dir_, bin_, api_, web_;
  std::unique_ptr<Background> devplane_, agent_;
};

}  // namespace ombrix::e2e
