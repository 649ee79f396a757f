#pragma once
// The browser extension's native-messaging host: framed JSON requests on standard input,
// answered by calling the agent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "ipc/ipc_client.h"

namespace ombrix::nativemessaging {

inline constexpr std::uint32_t MaxMessageSize = 8192;

struct IncomingMessage {
  std::string Query, SessionID;
};

struct OutgoingMessage {
  std::string Query, Email, Username, Token, SessionID, Url;
};

// The user-presence check, one at a time, with a grace period after a success.
class PresenceCheck {
 public:
  using Prompt = std::function<Status(const std::string& reason)>;
  explicit PresenceCheck(Prompt prompt = platformPrompt);
  Status Check();
  // This platform has no biometric prompt.
  static Status platformPrompt(const std::string& reason);

 private:
  Prompt prompt_;
  std::mutex mu_;
  std::chrono::steady_clock::time_point lastSuccess_{};
  bool succeeded_ = false;
};

std::uint32_t readMessageLength(const unsigned char bytes[4]);
// Compact JSON with the six keys in order, framed.
std::string encodeReply(const OutgoingMessage& reply);

class Host {
 public:
  // in/out: file descriptors (standard input and output in production).
  Host(ipc::Ipc client, int in, int out, PresenceCheck& presence);
  // Serves until the input ends ("message too large: %d/%d" and write errors end it too).
  Status Serve();
  Status processMessage(std::string_view body);

 private:
  Status send(const OutgoingMessage& reply);
  Result<std::size_t> fill(std::size_t want);

  ipc::Ipc client_;
  int in_, out_;
  PresenceCheck& presence_;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
};

// The browser names the calling extension first on the command line,
// "chrome-extension://<id>/"; only the allowed ids may talk to the agent through the host.
Status CheckCaller(const std::vector<std::string>& args, const std::vector<std::string>& allowedIds);

// The app-mode entry: the caller checked against the extension ids of the settings, then the
// agent's client for the flag, standard input and output. args: after the program name.
Status Start(bool isSandboxed, const std::vector<std::string>& args);

}  // namespace ombrix::nativemessaging
