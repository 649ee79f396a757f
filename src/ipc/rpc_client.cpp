/*
 * Sends calls over one connection and hands each answer to the caller waiting for it. Call files a
 * promise in pending_ under a new sequence number, writes the request and blocks on the future.
 * readLoop, on its own thread, takes the promise out by the number in the answer and fulfils it.
 * When reading fails, failAll ends the calls still waiting and the client takes no new ones.
 */
#include "ipc/rpc_client.h"

#include <utility>
#include <vector>

#include "core/settings.h"
#include "ipc/framing.h"
#include "ipc/handshake.h"

namespace ombrix::ipc {

using nlohmann::json;

RpcClient::RpcClient(Conn conn, std::size_t maxFrame)
    : conn_(std::move(conn)), maxFrame_(maxFrame ? maxFrame : settings().ipcMaxFrame) {
  reader_ = std::thread([this] { readLoop(); });
}

RpcClient::~RpcClient() {
  Close();
  if (reader_.joinable()) reader_.join();
  conn_.Close();
}

void RpcClient::Close() {
  {
    std::lock_guard lock(mu_);
    // Set before the shutdown, so that failAll reports kShutdown and not the read error the
    // shutdown provokes.
    closing_ = true;
  }
  conn_.Shutdown();
}

Status RpcClient::Call(const std::string& method, const json& arg, json& reply) {
  std::future<Answer> answer;
  uint64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    if (broken_ || closing_) return fail(kShutdown);
    seq = nextSeq_++;
    // Entered before the request is sent, or a quick answer would find no promise and be dropped.
    answer = pending_[seq].get_future();
  }
  auto msg = encodeRequest(RequestHeader{method, seq}, arg, maxFrame_);
  Status sent = msg ? Status{} : Status(fail(msg.error()));
  if (sent) {
    // Not mu_: a write that blocks must not keep the reader from delivering answers.
    std::lock_guard lock(sendMu_);
    sent = conn_.WriteAll(*msg);
  }
  if (!sent) {
    std::lock_guard lock(mu_);
    // Unless the reader already answered it, this call is ours to fail.
    if (pending_.erase(seq) == 1) return fail(sent.error());
  }
  Answer a = answer.get();
  if (!a) return fail(a.error());
  reply = std::move(*a);
  return {};
}

void RpcClient::failAll(const Error& err) {
  std::map<uint64_t, std::promise<Answer>> orphans;
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    broken_ = true;
    closing = closing_;
    // Emptied under the lock that sets broken_: a concurrent Call is either in this map or sees
    // the flag and returns.
    orphans.swap(pending_);
  }
  Error e = closing ? Error(kShutdown) : (err.text() == "EOF" ? Error("unexpected EOF") : err);
  for (auto& [seq, p] : orphans) p.set_value(std::unexpected(e));
}

void RpcClient::readLoop() {
  for (;;) {
    auto head = readFrame(conn_, maxFrame_);
    if (!head) return failAll(head.error());
    auto body = readFrame(conn_, maxFrame_);
    if (!body) return failAll(body.error().text() == "EOF" ? Error("unexpected EOF") : body.error());
    auto h = decodeResponseHeader(*head);
    if (!h) return failAll(h.error());

    std::promise<Answer> p;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(h->Seq);
      if (it == pending_.end()) continue;  // nobody waits for it any more
      p = std::move(it->second);
      pending_.erase(it);
    }
    if (!h->Error.empty()) {
      p.set_value(std::unexpected(Error(h->Error)));
      // The body has been read already, so the stream stands at the next header.
      continue;
    }
    auto reply = parseJson(*body);
    if (!reply) {
      p.set_value(std::unexpected(reply.error().wrap("reading body")));
      continue;
    }
    p.set_value(std::move(*reply));
  }
}

Result<std::unique_ptr<RpcClient>> DialRPCContext(const std::string& path, std::optional<Deadline> deadline) {
  auto conn = dialSocket(path, deadline);
  if (!conn) return fail(conn.error());
  if (auto st = performHTTPHandshake(*conn); !st) {
    conn->Close();
    return fail(st.error());
  }
  return std::make_unique<RpcClient>(std::move(*conn));
}

}  // namespace ombrix::ipc
