#pragma once
// The RPC client bound to one connection: calls from many threads, answers matched by sequence.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "ipc/client.h"
#include "ipc/transport.h"

namespace ombrix::ipc {

inline constexpr const char* kShutdown = "connection is shut down";

class RpcClient : public Caller {
 public:
  // conn must have completed the handshake. maxFrame 0 means the deployment setting.
  explicit RpcClient(Conn conn, std::size_t maxFrame = 0);
  ~RpcClient() override;
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Blocks until the answer arrives or the connection fails; a failed connection fails
  // every outstanding and later call.
  Status Call(const std::string& method, const nlohmann::json& arg, nlohmann::json& reply) override;
  void Close();

 private:
  using Answer = Result<nlohmann::json>;
  void readLoop();
  void failAll(const Error& err);

  Conn conn_;
  std::size_t maxFrame_;
  std::mutex sendMu_;
  std::mutex mu_;
  uint64_t nextSeq_ = 0;
  std::map<uint64_t, std::promise<Answer>> pending_;
  bool broken_ = false;
  bool closing_ = false;
  std::thread reader_;
};

// Opens the socket (2 s unless the caller gives a deadline), performs the handshake and
// wraps the connection. The deadline covers opening only.
Result<std::unique_ptr<RpcClient>> DialRPCContext(const std::string& path,
                                                  std::optional<Deadline> deadline = std::nullopt);

}  // namespace ombrix::ipc
