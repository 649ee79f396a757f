// The browser extension's native-messaging host: length-prefixed JSON requests on its standard
// input, answered through a scripted agent; every answer it writes must be a well-framed JSON
// object. First byte: bit 0 signed in, bit 1 the agent's calls fail, bit 2 the presence check
// passes; then a session id and a token for the agent's replies; the rest is standard input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "check.h"
#include "fuzz_input.h"
#include "ipc/ipc_client.h"
#include "ipc/methods.h"
#include "nativemessaging/host.h"
#include "scripted_ipc_client.h"

namespace {

using namespace ombrix;
using nlohmann::json;

int memoryFile(std::string_view content) {
  int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
  FUZZ_CHECK(fd >= 0, "memfd_create works");
  for (std::size_t off = 0; off < content.size();) {
    ssize_t n = ::write(fd, content.data() + off, content.size() - off);
    FUZZ_CHECK(n > 0, "a memory file takes the input");
    off += static_cast<std::size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

std::string readBack(int fd) {
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::shared_ptr<fuzz::ScriptedIpcClient> agent(std::uint8_t flags, std::string_view sessionId, std::string_view token) {
  auto rpc = std::make_shared<fuzz::ScriptedIpcClient>();
  const std::string p = ipc::kServicePrefix;
  rpc->reply(p + "CheckIfUserIsLoggedIn", bool(flags & 1));
  rpc->reply(p + "GetEmail", json{{"Email", "user@example.com"}});
  rpc->reply(p + "StartAuth", json{{"SessionID", sessionId}, {"Token", token}});
  rpc->reply(p + "GetCredentials", json{{"Username", "u"}, {"Password", token}});
  rpc->reply(p + "ListResources",
             json{{"Resources", json::array({json{{"Technology", {{"Name", "snowflake"}}},
                                                  {"LinkedSidecars", json::array({{{"Hostname", sessionId}}})}}})}});
  if (flags & 2)
    for (auto m : ipc::kMethods) rpc->failWith(p + std::string(m), "agent failed");
  return rpc;
}

// Every answer: a little-endian length and exactly that many bytes of a JSON object.
void checkAnswers(std::string_view out) {
  while (!out.empty()) {
    FUZZ_CHECK(out.size() >= 4, "an answer starts with its length");
    auto length = nativemessaging::readMessageLength(reinterpret_cast<const unsigned char*>(out.data()));
    FUZZ_CHECK(out.size() - 4 >= length, "an answer is as long as it says");
    auto body = json::parse(out.substr(4, length), nullptr, false);
    FUZZ_CHECK(body.is_object() && body.size() == 6, "an answer is a JSON object of six keys");
    out.remove_prefix(4 + length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  std::uint8_t flags = in.byte();
  std::string sessionId(in.piece()), token(in.piece());
  int input = memoryFile(in.rest());
  int output = memoryFile({});
  nativemessaging::PresenceCheck presence([flags](const std::string&) -> Status {
    if (flags & 4) return {};
    return fail("touch id auth not support");
  });
  nativemessaging::Host host(ipc::Ipc(agent(flags, sessionId, token)), input, output, presence);
  (void)host.Serve();
  checkAnswers(readBack(output));
  ::close(input);
  ::close(output);
  return 0;
}
