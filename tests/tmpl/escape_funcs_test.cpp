// The js built-in escapes what Go's unicode.IsPrint rejects, and only that.
#include "tmpl/escape_funcs.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string js(std::string text) {
  tmpl::Value arg[1] = {tmpl::Value::string(std::move(text))};
  return tmpl::esc::builtinJS(arg);
}

TEST(BuiltinJS, EscapesWhatGoDoesNotCountAsPrintable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\xC2\xA0z", "a\\u00A0z"},        // no-break space (Zs)
      {"\xE3\x80\x80", "\\u3000"},        // ideographic space (Zs)
      {"\xD8\x80", "\\u0600"},            // Arabic number sign (Cf)
      {"\xCD\xB8", "\\u0378"},            // unassigned
      {"\xEE\x80\x80", "\\uE000"},        // private use
      {"\xC2\xAD", "\\u00AD"},            // soft hyphen (Cf)
      {"\xE2\x80\xA8", "\\u2028"},        // line separator
      {"\xF4\x8F\xBF\xBF", "\\u10FFFF"},  // non-character, beyond the BMP
      {"\xF3\xA0\x80\x81", "\\uE0001"},   // language tag (Cf)
      {"\xC2\x85", "\\u0085"},            // C1 control
      // Printable beyond ASCII stays as it is.
      {"\xC3\xA9", "\xC3\xA9"},                  // é
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // €
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // emoji
      {"\xE1\xAA\xB0", "\xE1\xAA\xB0"},          // a combining mark (Mn)
      {"\xF0\x9F\xAB\xA8", "\xF0\x9F\xAB\xA8"},  // assigned in Unicode 15
      // A byte that is not UTF-8 is copied, as Go copies it.
      {"a\xFFz", "a\xFFz"},
      // ASCII as before.
      {"<a href='x'>\"&=\\", "\\u003Ca href\\u003D\\'x\\'\\u003E\\\"\\u0026\\u003D\\\\"},
      {"\t\x7f", "\\u0009\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(js(c.in), c.out) << c.in;
}

}  // namespace
