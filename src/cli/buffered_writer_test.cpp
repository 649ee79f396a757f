/*
 * Checks how BufferedWriter batches small writes and how it behaves once a write has failed. A
 * stream buffer that logs the size of each write stands behind a real ostream, so the tests see
 * exactly how the bytes were grouped.
 */
#include "cli/buffered_writer.h"

#include <sstream>
#include <streambuf>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ombrix::cli {
namespace {

// Records the size of each write that reaches it; can be made to refuse them.
class CountingBuf : public std::streambuf {
 public:
  std::vector<std::size_t> writes;
  std::string data;
  bool refuse = false;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A short count makes the ostream set its badbit, which is how the refusal becomes visible
    // above.
    if (refuse) return 0;
    writes.push_back(static_cast<std::size_t>(n));
    data.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (refuse || c == traits_type::eof()) return traits_type::eof();
    writes.push_back(1);
    data.push_back(static_cast<char>(c));
    return c;
  }
};

TEST(BufferedWriter, WritesWholeBuffersThenTheRestOnFlush) {
  CountingBuf buf;
  std::ostream out(&buf);
  BufferedWriter w(out);
  std::string piece(1000, 'x');
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w.Write(piece));
  // Ten pieces make 10000 bytes: two blocks of 4096 are out, 1808 bytes still wait.
  EXPECT_THAT(buf.writes, ::testing::ElementsAre(4096, 4096));
  EXPECT_EQ(w.Buffered(), 10000u - 8192u);
  ASSERT_TRUE(w.Flush());
  EXPECT_THAT(buf.writes, ::testing::ElementsAre(4096, 4096, 10000 - 8192));
  EXPECT_EQ(buf.data, std::string(10000, 'x'));
  // A large write goes out in whole buffers too.
  ASSERT_TRUE(w.Write(std::string(9000, 'y')));
  // The flush left nothing waiting, so 9000 bytes add two blocks to the three earlier writes and
  // keep 808 back.
  EXPECT_EQ(buf.writes.size(), 5u);
  EXPECT_EQ(buf.writes[3], 4096u);
}

TEST(BufferedWriter, AFailedWriteStaysFailed) {
  CountingBuf buf;
  buf.refuse = true;
  std::ostream out(&buf);
  BufferedWriter w(out);
  ASSERT_TRUE(w.Write("small"));
  EXPECT_FALSE(w.Flush());
  buf.refuse = false;
  // With the stream usable again, only the writer's own memory of the failure can refuse what
  // follows.
  out.clear();
  EXPECT_FALSE(w.Write("more"));
  EXPECT_FALSE(w.Flush());
  EXPECT_EQ(buf.data, "");
}

}  // namespace
}  // namespace ombrix::cli
