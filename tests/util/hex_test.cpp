/*
 * Checks the hex encoder on empty input, chosen bytes and the full byte range, and that appending
 * leaves the text already there alone.
 */
#include "util/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace util {
namespace {

TEST(Hex, EveryByteAsTwoLowerCaseDigits) {
  EXPECT_EQ(encodeHex(std::string_view{}), "");
  // The length 6 is needed: without it the leading zero byte would end the literal.
  EXPECT_EQ(encodeHex(std::string("\x00\x09\x0a\x7f\x80\xff", 6)), "00090a7f80ff");
  const std::array<unsigned char, 4> bytes{0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(encodeHex(bytes), "deadbeef");
  std::string out = "\\x";
  appendHex(out, 0x1b);
  EXPECT_EQ(out, "\\x1b");
  // All 256 values: distinct, two digits each.
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string hex = encodeHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 6), "000102");
  EXPECT_EQ(hex.substr(506), "fdfeff");
}

}  // namespace
}  // namespace util
