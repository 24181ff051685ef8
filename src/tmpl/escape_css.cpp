/*
 * Fits template values into CSS in one of two ways. cssEscaper keeps the whole text and rewrites
 * the characters that have a table entry as CSS escapes. cssValueFilter decodes the escapes
 * already present and replaces the entire value with a failsafe string if it finds something it
 * refuses. It relies on decodeCSS to judge the characters that the escapes stand for.
 */
#include "tmpl/escape_css.hpp"

#include "tmpl/escape_funcs.hpp"
#include "tmpl/lexer.hpp"
#include "util/ascii.hpp"

namespace tmpl::esc {

namespace {

// Indexed by ASCII code; an empty entry means the character passes unchanged.
constexpr ReplacementTable kCSS = makeReplacementTable({{'\0', "\\0"},
                                                        {'\t', "\\9"},
                                                        {'\n', "\\a"},
                                                        {'\f', "\\c"},
                                                        {'\r', "\\d"},
                                                        {'"', "\\22"},
                                                        {'&', "\\26"},
                                                        {'\'', "\\27"},
                                                        {'(', "\\28"},
                                                        {')', "\\29"},
                                                        {'+', "\\2b"},
                                                        {'/', "\\2f"},
                                                        {':', "\\3a"},
                                                        {';', "\\3b"},
                                                        {'<', "\\3c"},
                                                        {'>', "\\3e"},
                                                        {'\\', "\\\\"},
                                                        {'{', "\\7b"},
                                                        {'}', "\\7d"}});

bool isCSSSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace

std::string cssEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  (void)k;
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t w = 1;
    if (c >= 0x80) {
      decodeRune(s, i, w);
      i += w;
      continue;
    }
    if (kCSS[c].empty()) {
      ++i;
      continue;
    }
    // written stays 0 until the first replacement and is at least 1 after it, so text with nothing
    // to escape can be returned as it is.
    if (written == 0) out.reserve(s.size() + 16);
    out.append(s, written, i - written);
    out += kCSS[c];
    written = i + 1;
    // A hex escape runs on through following hex digits and swallows one white space, so "<a" must
    // become "\3c a"; "\3ca" would be one other character. The end of the string gets the space
    // too, since what comes after it is not known here. An escaped backslash has no digits to end.
    if (kCSS[c] != "\\\\" &&
        (written == s.size() || util::isHexDigit(s[written]) || isCSSSpace(s[written])))
      out += ' ';
    i += 1;
  }
  if (written == 0) return s;
  out.append(s, written, std::string::npos);
  return out;
}

std::string cssValueFilter(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::CSS) return s;
  // Decoding comes first, so "\65xpression" is tested as "expression". The decoded form is also
  // what is returned.
  std::string b = decodeCSS(s);
  std::string id;
  for (std::size_t i = 0; i < b.size(); ++i) {
    char c = b[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        return std::string(kFilterFailsafe);
      case '-':
        // "--" would allow "<!--" and "-->"; it is not needed in values.
        if (i != 0 && b[i - 1] == '-') return std::string(kFilterFailsafe);
        break;
      default:
        // Only ASCII name characters are collected, in lower case, so "Ex pression" is still found
        // by the search below.
        if (static_cast<unsigned char>(c) < 0x80 && isCSSNmchar(static_cast<unsigned char>(c)))
          id += util::toLowerASCII(c);
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos)
    return std::string(kFilterFailsafe);
  return b;
}

std::string decodeCSS(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string b;
  b.reserve(s.size());
  while (!s.empty()) {
    auto i = s.find('\\');
    if (i == std::string_view::npos) i = s.size();
    b.append(s.substr(0, i));
    s.remove_prefix(i);
    // A lone backslash at the end escapes nothing and is dropped.
    if (s.size() < 2) break;
    if (util::isHexDigit(s[1])) {
      std::size_t j = 2;
      while (j < s.size() && j < 7 && util::isHexDigit(s[j])) ++j;
      char32_t r = 0;
      for (std::size_t k = 1; k < j; ++k) {
        char c = s[k];
        r = (r << 4) | static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      // Six digits can exceed the last code point. The final digit is then given back as text:
      // "\110000" yields U+11000 followed by "0".
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      appendRune(b, r);
      s.remove_prefix(j);
      // Skip one white space (or CRLF) after a hex escape.
      if (!s.empty()) {
        // This space only ends the escape, so "\26 b" decodes to "&b".
        if (s[0] == '\t' || s[0] == '\n' || s[0] == '\f' || s[0] == ' ') {
          s.remove_prefix(1);
        } else if (s[0] == '\r') {
          s.remove_prefix(s.size() >= 2 && s[1] == '\n' ? 2 : 1);
        }
      }
    } else {
      // Any other escaped character stands for itself and is copied as a whole rune.
      std::size_t w;
      decodeRune(s, 1, w);
      b.append(s.substr(1, w));
      s.remove_prefix(1 + w);
    }
  }
  return b;
}

bool isCSSNmchar(char32_t r) {
  // The gaps in the ranges leave out the surrogates and U+FFFE and U+FFFF.
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xd7ff) || (r >= 0xe000 && r <= 0xfffd) ||
         (r >= 0x10000 && r <= 0x10ffff);
}

}  // namespace tmpl::esc
