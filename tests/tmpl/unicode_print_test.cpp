// The printable table against ICU's character database, every code point.
#include "tmpl/unicode_print.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace {

// Checks tmpl::isPrint against ICU's general categories over the whole code space, then against
// picked characters and two values that are no characters at all.
TEST(UnicodePrint, AgreesWithTheUnicodeCategoriesEverywhere) {
  constexpr auto graphic = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK;
  int wrong = 0;
  // Gives up after ten mismatches, so a badly wrong table does not flood the report.
  for (UChar32 c = 0; c <= 0x10FFFF && wrong < 10; ++c) {
    // The ASCII space is the only separator that counts as printable.
    bool want = c == ' ' || (U_GET_GC_MASK(c) & graphic) != 0;
    if (tmpl::isPrint(static_cast<char32_t>(c)) != want) {
      ++wrong;
      ADD_FAILURE() << "U+" << std::hex << c << " should " << (want ? "" : "not ")
                    << "be printable";
    }
  }
  EXPECT_EQ(std::string(U_UNICODE_VERSION), "15.0") << "the Unicode version Go uses";
}

TEST(UnicodePrint, GoCases) {
  for (char32_t r : {U'a', U' ', U'~', U'\u00e9', U'\u20ac', U'\U0001F600', U'\uFFFD'})
    EXPECT_TRUE(tmpl::isPrint(r)) << static_cast<unsigned>(r);
  for (char32_t r : {U'\t', U'\x7f', U'\u0085', U'\u00a0', U'\u00ad', U'\u0600', U'\u0378',
                     U'\u2028', U'\u3000', U'\uE000', U'\uFEFF', U'\U0010FFFF'})
    EXPECT_FALSE(tmpl::isPrint(r)) << static_cast<unsigned>(r);
  // A surrogate, and the first value past the code space.
  EXPECT_FALSE(tmpl::isPrint(0xD800));
  EXPECT_FALSE(tmpl::isPrint(0x110000));
}

}  // namespace
