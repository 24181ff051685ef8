/*
 * Checks sha256 against known digests and for input with an embedded NUL, and randomBytes for
 * length and distinct results.
 */
#include "util/crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "util/hex.hpp"

namespace util {
namespace {

TEST(Crypto, SHA256KnownVectors) {
  EXPECT_EQ(encodeHex(sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(encodeHex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(encodeHex(sha256(std::string("a\0b", 3))), encodeHex(sha256(std::string("a\0b", 3))));
  // If hashing stopped at the NUL byte, both inputs would reduce to "a" and the digests would
  // match.
  EXPECT_NE(encodeHex(sha256(std::string("a\0b", 3))), encodeHex(sha256("a")));
}

TEST(Crypto, RandomBytesHaveTheirLengthAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto b = randomBytes(16);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->size(), 16u);
    seen.insert(*b);
  }
  // A set drops duplicates, so 20 entries mean no draw repeated.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(randomBytes(0), std::string());
}

}  // namespace
}  // namespace util
