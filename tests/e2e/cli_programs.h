#pragma once
// Test-only: the real programs a command-line session needs, each in the test's own home:
// the development control plane, the agent, fake desktop tools, and one command at a time.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "temp_home.h"

namespace ombrix::e2e {

// A program left running; stopped with SIGTERM when dropped.
class Background {
 public:
  // Output (stdout and stderr) goes to outputFile, kept among the test's artifacts once stopped.
  Background(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& outputFile);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // SIGTERM, then the exit status (-1 when killed by a signal or never started).
  int stop();

 private:
  pid_t pid_ = -1;
  std::string output_;
};

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

// argv (argv[0] absolute) with env over the test's own environment, ended after limitSeconds
// (status 124 then); outputs are kept among the test's artifacts.
CommandRun runBounded(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      int limitSeconds = 60);

// One temporary home with a control plane, fake desktop tools on PATH and, once started,
// an agent; commands run as a user would type them.
class Session {
 public:
  // extraState: more of the control plane's state (YAML keys other than users and sign_in);
  // username: the signed-in user's, and the one of their database credentials; autoApprove:
  // sign-in sessions approved at once, else through the sign-in page (approveSignIn).
  explicit Session(const std::string& extraState = "", const std::string& username = "ann",
                   bool autoApprove = true);
  ~Session();

  // Empty when the control plane did not come up.
  const std::string& apiUrl() const { return api_; }
  const std::string& webUrl() const { return web_; }
  const std::string& home() const { return home_.home(); }
  const std::string& runtime() const { return home_.runtime(); }
  // Approves a sign-in session on the control plane's sign-in page, as the user's browser does.
  bool approveSignIn(const std::string& code);

  // Starts `ombrix agent` with the given flags and waits until its socket answers.
  bool startAgent(const std::vector<std::string>& flags, const std::vector<std::string>& extraEnv = {});
  int stopAgent();
  // The agent's process while it is ours to stop (-1 otherwise).
  pid_t agentPid() const { return agent_ ? agent_->pid() : -1; }

  // Empty ~/.aws/credentials and ~/.aws/config, as the AWS tools leave them.
  void addAwsCredentialsFile();

  CommandRun ombrix(const std::vector<std::string>& args, const std::string* input = nullptr);
  // "NAME=value" for every later command (not the agent).
  void setCommandEnv(const std::string& entry) { commandEnv_.push_back(entry); }
  // A shell script of that name on the commands' PATH, ahead of the system's programs.
  void addTool(const std::string& name, const std::string& body);

  // What the fake browser opener and clipboard tool received ("" when never run).
  std::string browserOpened() const;
  std::string clipboardText() const;
  // The process log of this home.
  std::string log() const;

  // For commands, and for the agent.
  std::vector<std::string> env() const;
  std::vector<std::string> agentEnv() const;

 private:
  testing::TempHome home_;
  std::string dir_, bin_, api_, web_;
  std::vector<std::string> commandEnv_;
  std::unique_ptr<Background> devplane_, agent_;
};

}  // namespace ombrix::e2e
