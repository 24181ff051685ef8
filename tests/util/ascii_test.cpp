#include "util/ascii.hpp"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(EqualFold, FoldsASCIILettersOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Content-Type", "content-type", true},
      {"KEEP-ALIVE", "keep-alive", true},
      {"</SCRIPT", "</script", true},
      {"close", "closed", false},
      {"closed", "close", false},
      {"abc", "abd", false},
      // Neighbours of the letter ranges differ by the case bit but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      // Bytes beyond ASCII are compared as they are: no Unicode folding, no case bit.
      {"\xc3\xa9", "\xc3\x89", false},
      {"\xc3\xa9", "\xc3\xa9", true},
      {"K", "\xe2\x84\xaa", false},  // KELVIN SIGN folds to k in Unicode only
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
}

TEST(ToLowerASCII, LowersLettersAndLeavesOtherBytes) {
  EXPECT_EQ(toLowerASCII("Text/HTML; Charset=UTF-8"), "text/html; charset=utf-8");
  EXPECT_EQ(toLowerASCII("@[`{AZaz09"), "@[`{azaz09");
  EXPECT_EQ(toLowerASCII("\xc3\x89\xff"), "\xc3\x89\xff");
  EXPECT_EQ(toLowerASCII('Q'), 'q');
  EXPECT_EQ(toLowerASCII('\xc9'), '\xc9');
}

}  // namespace
}  // namespace util
