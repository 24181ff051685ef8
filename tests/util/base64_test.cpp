#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

struct Vector {
  std::string bytes;
  std::string standard;
  std::string url;
};

TEST(Base64, KnownVectorsBothAlphabets) {
  const Vector vectors[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/", "-_-_"},
      {std::string("\0\0", 2), "AAA=", "AAA"},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(encodeBase64(v.bytes), v.standard);
    EXPECT_EQ(encodeBase64URL(v.bytes), v.url);
    EXPECT_EQ(decodeBase64(v.standard), v.bytes) << v.standard;
    EXPECT_EQ(decodeBase64URL(v.url), v.bytes) << v.url;
  }
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(decodeBase64(encodeBase64(bytes)), bytes);
    EXPECT_EQ(decodeBase64URL(encodeBase64URL(bytes)), bytes);
    bytes += static_cast<char>(i * 7);
  }
}

TEST(Base64, RejectsMalformedText) {
  const std::string standard[] = {
      "Zg",        // padding missing
      "Zg=",       // length not a multiple of 4
      "Z===",      // too much padding
      "====",      // padding only
      "Zg==Zg==",  // padding in the middle
      "Zm9-",      // URL alphabet
      "Zm9 ",      // blank
      "Zh==",      // spare bits set
  };
  for (const auto& text : standard) EXPECT_FALSE(decodeBase64(text)) << text;
  const std::string url[] = {
      "Zg==",   // padding
      "Z",      // a lone character carries no byte
      "Zm9v+",  // standard alphabet
      "Zm9/",   // standard alphabet
      "Zh",     // spare bits set
      "Zm9\n",  // line break
  };
  for (const auto& text : url) EXPECT_FALSE(decodeBase64URL(text)) << text;
}

}  // namespace
}  // namespace util
