/*
 * Round-trips byte strings through the encoder and decoder, then holds the decoder to a table of
 * good and malformed texts with the exact value or error text expected. The table runs under both
 * blame modes, which can name different positions for the same kind of malformed ending.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrix {
namespace {

TEST(Base64, RoundTrips) {
  // Lengths 0 to 6 reach each padding form at least twice. The last entry needs its explicit
  // length 3, because its leading zero byte would otherwise end the string at once.
  for (const std::string& raw :
       std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto back = base64Decode(base64Encode(raw));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, raw);
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64Decode("").value(), "");
  EXPECT_EQ(base64Decode("c2FsdA==").value(), "salt");
  EXPECT_EQ(base64Decode("c2FsdHk=").value(), "salty");
  EXPECT_EQ(base64Decode("Zm9v\r\nYg==\n").value_or(""), "foob");
}

TEST(Base64, DecodingIsStrict) {
  // The modes part at data after padding: with Group, "Zg=a" is blamed at byte 2, the "=", while
  // with Next "aG=k" is blamed at byte 3, the "k" behind it.
  struct Case {
    std::string in;
    std::string out;  // "!" + error
    Base64Blame blame = Base64Blame::Group;
  } cases[] = {
      {"Zm9vYg", "!illegal base64 data at input byte 4"},
      {"Zm9vY", "!illegal base64 data at input byte 4"},
      {"Zm9vYg=", "!illegal base64 data at input byte 7"},
      {"Zg=a", "!illegal base64 data at input byte 2"},
      {"Zg==Zg==", "!illegal base64 data at input byte 4"},
      {"Z===", "!illegal base64 data at input byte 1"},
      {"=", "!illegal base64 data at input byte 0"},
      {"Zm9v!", "!illegal base64 data at input byte 4"},
      {"c2F*dA==", "!illegal base64 data at input byte 3"},
      {"c2F=dA==", "!illegal base64 data at input byte 4"},
      {"c2FsdA==c2Fs", "!illegal base64 data at input byte 8"},
      {"c2Fs dA=", "!illegal base64 data at input byte 4"},
      // The cloud commands' wording of the same faults.
      {"", "", Base64Blame::Next},
      {"aGk=", "hi", Base64Blame::Next},
      {"aGk", "!illegal base64 data at input byte 3", Base64Blame::Next},
      {"aGk=\n", "hi", Base64Blame::Next},
      {"aGVsbG8=", "hello", Base64Blame::Next},
      {"aG=k", "!illegal base64 data at input byte 3", Base64Blame::Next},
      {"aGk=aGk=", "!illegal base64 data at input byte 4", Base64Blame::Next},
      {"a-k=", "!illegal base64 data at input byte 1", Base64Blame::Next},
      {"=aGk", "!illegal base64 data at input byte 0", Base64Blame::Next},
      {"aGVsbA==", "hell", Base64Blame::Next},
  };
  for (auto& c : cases) {
    auto r = base64Decode(c.in, c.blame);
    // A decode that succeeds where an error is expected becomes "ok", which matches no expected
    // text, so the check fails without reading an absent error.
    if (c.out.starts_with("!"))
      EXPECT_EQ(r ? "ok" : r.error().text(), c.out.substr(1)) << c.in;
    else
      EXPECT_EQ(r.value_or("<error>"), c.out) << c.in;
  }
}

}  // namespace
}  // namespace ombrix
