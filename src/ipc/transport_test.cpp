/*
 * Runs the transport against real sockets in the fixture's runtime directory. Accept runs on a
 * helper thread while the test thread dials, and bindRaw supplies socket files without a Listener
 * to imitate dead or overloaded agents. Error texts are compared in full, so rewording a message
 * in the transport breaks these tests.
 */
#include "ipc/transport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "ipc/test_env.h"

namespace ombrix::ipc {
namespace {

using namespace std::chrono_literals;

// A bound socket on path that is never listened on (or one whose listener is gone).
int bindRaw(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address is zeroed and one byte is held back, so the path stays NUL-terminated.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  return fd;
}

class IpcTransport : public ::testing::Test {
 protected:
  // env is constructed before SetUp runs, so the path resolves inside its runtime directory.
  void SetUp() override { path = *SocketPath(false); }
  testing::TempRuntime env;
  std::string path;
};

TEST_F(IpcTransport, SocketNameFollowsSandboxFlag) {
  EXPECT_EQ(*SocketPath(false), env.runtime + "/OmbrixDesktopApp");
  EXPECT_EQ(*SocketPath(true), env.runtime + "/OmbrixDesktopApp_sandbox");
}

TEST_F(IpcTransport, ListenCreatesPrivateSocketAndCloseRemovesIt) {
  auto l = Listen(path);
  ASSERT_TRUE(l) << l.error().text();
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Accept blocks, hence the thread. The dial can succeed while merely queued; join waits until
  // Accept has returned.
  std::thread server([&] { EXPECT_TRUE((*l)->Accept()); });
  EXPECT_TRUE(dialSocket(path));
  server.join();

  (*l)->Close();
  EXPECT_NE(::access(path.c_str(), F_OK), 0);
  EXPECT_FALSE((*l)->Accept());
}

TEST_F(IpcTransport, SecondListenerFailsWhileFirstServes) {
  auto first = Listen(path);
  ASSERT_TRUE(first);
  auto second = Listen(path);
  ASSERT_FALSE(second);
  // The probe connected to the first listener, so the second gave up without unlinking.
  EXPECT_EQ(second.error().text(), "listen unix " + path + ": bind: address already in use");

  // The failed attempt left the first one intact.
  std::thread server([&] { EXPECT_TRUE((*first)->Accept()); });
  EXPECT_TRUE(dialSocket(path));
  server.join();
}

TEST_F(IpcTransport, DeadSocketFileIsReplaced) {
  ::close(bindRaw(path));  // the file of an agent that died
  auto t0 = std::chrono::steady_clock::now();
  auto refused = dialSocket(path);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "dial unix " + path + ": connect: connection refused");
  // Refusal is not retried, so this ends well before the 2 s allowed for a full queue.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);

  auto l = Listen(path);
  ASSERT_TRUE(l) << l.error().text();
  std::thread server([&] { EXPECT_TRUE((*l)->Accept()); });
  EXPECT_TRUE(dialSocket(path));
  server.join();
}

TEST_F(IpcTransport, FileThatIsNoSocketIsLeftAlone) {
  // bind finds the name taken, and the S_ISSOCK check stops Listen before it probes or unlinks.
  std::ofstream(path) << "not ours";
  EXPECT_FALSE(Listen(path));
  std::ifstream in(path);
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "not ours");
}

TEST_F(IpcTransport, DialWithoutSocketFailsAtOnce) {
  auto t0 = std::chrono::steady_clock::now();
  auto c = dialSocket(path);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text(), "dial unix " + path + ": connect: no such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}

TEST_F(IpcTransport, DialRetriesWhileAcceptQueueIsFull) {
  int ls = bindRaw(path);
  // A backlog of 0 lets very few dials fill the queue.
  ASSERT_EQ(::listen(ls, 0), 0);
  // Fill the queue until the kernel answers EAGAIN; a short deadline then expires.
  std::vector<Conn> held;
  Result<Conn> c = fail("");
  // The first failed dial ends the loop; 16 is only a cap in case the queue never fills.
  for (int i = 0; i < 16 && (c = dialSocket(path, std::chrono::steady_clock::now() + 50ms)); ++i)
    held.push_back(std::move(*c));
  ASSERT_FALSE(c) << "accept queue never filled";
  EXPECT_EQ(c.error().text(), "dial unix " + path + ": context deadline exceeded");

  // Room made while the dial waits lets it through.
  std::thread acceptor([&] {
    // The delay makes the dial below meet a full queue first, yet ends well within its default 2
    // s.
    std::this_thread::sleep_for(100ms);
    ::close(::accept(ls, nullptr, nullptr));
  });
  auto late = dialSocket(path);
  acceptor.join();
  EXPECT_TRUE(late) << late.error().text();
  ::close(ls);
}

TEST_F(IpcTransport, ReadLineAndReadFullShareOneBuffer) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  Conn a(sv[0]), b(sv[1]);
  ASSERT_TRUE(a.WriteAll("line one\nrest"));
  a.Close();
  // The 13 bytes were sent together, so this read also buffers "rest", which ReadFull must take
  // from there.
  EXPECT_EQ(*b.ReadLine(100), "line one");
  char buf[4];
  ASSERT_TRUE(b.ReadFull(buf, 4));
  EXPECT_EQ(std::string(buf, 4), "rest");
  // The buffer is empty and no byte was copied, so the error is the plain "EOF".
  EXPECT_EQ(b.ReadFull(buf, 1).error().text(), "EOF");
}

}  // namespace
}  // namespace ombrix::ipc
