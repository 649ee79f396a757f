/*
 * Runs programs in a session's environment under a time limit, the CLI through the same general
 * runner, and reads back a connect report's port and whether a process lives.
 */
#include "bounded.h"

#include <fstream>
#include <regex>

#include "temp_home.h"

namespace ombrix::fault {

e2e::CommandRun runBounded(const e2e::Session& s, const std::vector<std::string>& argv, std::chrono::seconds limit,
                           const std::vector<std::string>& extraEnv) {
  auto env = s.env();
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  return e2e::runBounded(argv, env, static_cast<int>(limit.count()));
}

e2e::CommandRun ombrix(const e2e::Session& s, const std::vector<std::string>& args, std::chrono::seconds limit) {
  std::vector<std::string> argv{testing::buildDir() + "/ombrix"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runBounded(s, argv, limit);
}

int listeningPort(const std::string& connectOutput) {
  std::smatch m;
  if (!std::regex_search(connectOutput, m, std::regex("Listening on 127\\.0\\.0\\.1:([0-9]+)"))) return 0;
  return std::stoi(m[1]);
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');  // the command name may hold spaces and parentheses
  // The state letter stands two places after the last ')': in "12 (a) b) S 1" that is 'S'. Z is a
  // zombie and X a dead process, so neither counts as alive.
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' && text[close + 2] != 'X';
}

}  // namespace ombrix::fault
