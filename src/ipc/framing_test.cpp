#include "ipc/framing.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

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
