#pragma once
// A loopback stand-in placed between the agent and the control plane that passes requests
// through, or fails them the ways a control plane can: gone, silent, or answering garbage.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::fault {

class ControlPlaneFront {
 public:
  enum class Mode {
    Pass,         // every request reaches the control plane
    Down,         // nothing listens: connections are refused
    Silent,       // requests are read and never answered
    NotHttp,      // the answer is not HTTP at all
    NotAMessage,  // 200 with the right content type and a body that is no message
    HtmlError,    // what a web server in front of a dead control plane says
  };

  // upstreamUrl: "http://127.0.0.1:PORT" of the control plane.
  explicit ControlPlaneFront(const std::string& upstreamUrl);
  ~ControlPlaneFront();
  ControlPlaneFront(const ControlPlaneFront&) = delete;
  ControlPlaneFront& operator=(const ControlPlaneFront&) = delete;

  // Empty when it could not listen.
  std::string url() const;
  void set(Mode mode);
  // Requests that arrived while not passing them through.
  int refusedRequests() const { return refused_.load(); }

 private:
  bool openListener();
  void acceptLoop();
  void serve(int client, Mode mode);
  void pass(int client);
  bool waitReadable(int fd) const;

  int port_ = 0, upstreamPort_ = 0;
  std::atomic<Mode> mode_{Mode::Pass};
  std::atomic<int> refused_{0};
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a mode change for the accept loop
  int stop_[2] = {-1, -1};  // closed write end: every thread leaves
  std::mutex mu_;
  std::vector<std::thread> threads_;
  std::thread accept_;
};

const char* modeName(ControlPlaneFront::Mode mode);

}  // namespace ombrix::fault
