#include "ipc/framing.h"

#include <sys/socket.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <gtest/gtest.h>

namespace {
// The largest single allocation made while counting, through a replacement of operator new.
std::atomic<bool> counting{false};
std::atomic<std::size_t> largestAllocation{0};
}  // namespace

void* operator new(std::size_t n) {
  if (counting.load(std::memory_order_relaxed)) {
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    while (n > seen && !largestAllocation.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace ombrix::ipc {
namespace {

using nlohmann::json;

struct Pair {
  Pair() {
    int sv[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    a = Conn(sv[0]);
    b = Conn(sv[1]);
  }
  Conn a, b;
};

TEST(IpcFraming, RequestRoundTrip) {
  Pair p;
  auto msg = encodeRequest({"Ipc.GetResource", 7}, json("pg1"), 1024);
  ASSERT_TRUE(msg);
  ASSERT_TRUE(p.a.WriteAll(*msg));
  auto head = readFrame(p.b, 1024);
  auto body = readFrame(p.b, 1024);
  ASSERT_TRUE(head && body);
  auto h = decodeRequestHeader(*head);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Method, "Ipc.GetResource");
  EXPECT_EQ(h->Seq, 7u);
  EXPECT_EQ(*parseJson(*body), json("pg1"));
}

TEST(IpcFraming, InvalidUtf8IsSentNotThrown) {
  auto msg = encodeResponse({"Ipc.GetSecret", 1, ""}, json(std::string("\xff\xfe")), 1024);
  ASSERT_TRUE(msg);
}

TEST(IpcFraming, BrokenFramesAreErrors) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {std::string("\xff\xff\xff\xff", 4), "rpc: frame of 4294967295 bytes exceeds the limit of 1024"},
      {std::string("\x00\x00\x00\x10{}", 6), "unexpected EOF"},
      {std::string("\x00\x00", 2), "unexpected EOF"},
      {"", "EOF"},
  };
  for (const auto& c : cases) {
    Pair p;
    ASSERT_TRUE(p.a.WriteAll(c.bytes));
    p.a.Close();
    auto f = readFrame(p.b, 1024);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), c.error);
  }
}

// A length is only a claim: 10 connections claiming 64 MiB each must not cost 640 MiB.
TEST(IpcFraming, MemoryFollowsTheBytesThatArrive) {
  constexpr std::size_t kLimit = 64u << 20;
  {
    Pair p;
    ASSERT_TRUE(p.a.WriteAll(std::string("\x04\x00\x00\x00", 4) + std::string(1000, 'x')));  // claims 64 MiB
    p.a.Close();
    largestAllocation = 0;
    counting = true;
    auto f = readFrame(p.b, kLimit);
    counting = false;
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), "unexpected EOF");
    EXPECT_LT(largestAllocation.load(), 1u << 20);
  }
  // A large frame that does arrive is read whole, in pieces.
  Pair p;
  std::string payload(3u << 20, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
  const uint32_t n = static_cast<uint32_t>(payload.size());
  std::thread writer([&] {
    std::string bytes{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    (void)p.a.WriteAll(bytes + payload);
  });
  auto f = readFrame(p.b, kLimit);
  writer.join();
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_TRUE(*f == payload);
}

TEST(IpcFraming, OversizedMessageIsRefusedBeforeSending) {
  auto msg = encodeRequest({"Ipc.SetSecret", 1}, json(std::string(2000, 'x')), 1024);
  ASSERT_FALSE(msg);
}

TEST(IpcFraming, HeaderFieldsAreChecked) {
  EXPECT_FALSE(decodeRequestHeader("not json"));
  EXPECT_FALSE(decodeRequestHeader("[1]"));
  EXPECT_FALSE(decodeRequestHeader(R"({"method":1,"seq":1})"));
  EXPECT_FALSE(decodeRequestHeader(R"({"method":"Ipc.X","seq":-1})"));
  auto h = decodeResponseHeader(R"({"seq":3})");  // absent fields are zero
  ASSERT_TRUE(h);
  EXPECT_EQ(h->Seq, 3u);
  EXPECT_EQ(h->Method, "");
  EXPECT_EQ(h->Error, "");
}

}  // namespace
}  // namespace ombrix::ipc
