#pragma once
// The agent's per-user local socket: naming, exclusive listening, peer checking, dialing.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace ombrix::ipc {

inline constexpr const char* kSocketName = "OmbrixDesktopApp";
inline constexpr const char* kSandboxSocketName = "OmbrixDesktopApp_sandbox";

// How long a client keeps trying while the agent's accept queue is full.
inline constexpr std::chrono::milliseconds kDialTimeout{2000};
inline constexpr std::chrono::milliseconds kDialRetry{10};

using Deadline = std::chrono::steady_clock::time_point;

// The socket file in the runtime directory that both ends pick from the same flag.
Result<std::string> SocketPath(bool isSandboxed);

// Only root and the agent's own user may talk to the agent.
bool peerAllowed(uid_t uid);

// One full-duplex stream connection. One thread may read while others write.
class Conn {
 public:
  Conn() = default;
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // The process that connected, as the kernel saw it then (0 when unknown).
  pid_t peerPid() const { return peerPid_; }

  // Never raises SIGPIPE: a vanished peer is an error value.
  Status WriteAll(std::string_view data);
  // "EOF" when the peer closed before the first byte, "unexpected EOF" after it.
  Status ReadFull(char* out, std::size_t n);
  // Reads through the next '\n' (returned without it); fails past maxLen bytes.
  Result<std::string> ReadLine(std::size_t maxLen);
  // Bytes already read from the socket but not yet consumed.
  std::size_t buffered() const { return rbuf_.size() - rpos_; }

  // Reads fail with "read: i/o timeout" once the deadline has passed, however the bytes trickle
  // in; nullopt turns the limit off.
  void SetReadDeadline(std::optional<Deadline> deadline);
  // Wakes any thread blocked on this connection; the descriptor stays open until Close.
  void Shutdown();
  void Close();

 private:
  Status fill();

  friend class Listener;

  int fd_ = -1;
  pid_t peerPid_ = 0;
  std::optional<Deadline> readDeadline_;
  std::string rbuf_;
  std::size_t rpos_ = 0;
};

// A listening socket that hands out only connections from allowed peers.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Blocks until an allowed peer connects or the listener is closed.
  // Peers of other users are logged and closed here, before any byte is read.
  Result<Conn> Accept();
  // Safe from any thread; wakes a blocked Accept. Removes the socket file if it is still ours.
  void Close();
  const std::string& path() const { return path_; }

 private:
  friend Result<std::unique_ptr<Listener>> Listen(const std::string& path);
  Listener() = default;

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::string path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  std::atomic<bool> closed_{false};
};

// Exclusive: fails while another live process serves the path; a leftover socket file
// that refuses connections is replaced. The socket file is mode 0600.
Result<std::unique_ptr<Listener>> Listen(const std::string& path);

// Opens a raw connection. A full accept queue is retried every 10 ms until the deadline
// (2 s from now without one); a missing or refusing socket fails at once.
Result<Conn> dialSocket(const std::string& path, std::optional<Deadline> deadline = std::nullopt);

}  // namespace ombrix::ipc
