/*
 * Escapes values for the places where HTML can hold them, and reads HTML back into plain text.
 * Each escaper first calls stringify, then uses the content kind to choose between passing the
 * text through, stripping its tags and replacing characters from one of four tables. The Norm
 * tables serve text that is already HTML and leave its ampersands alone. stripTags follows markup
 * with the same transition function and Context type that describe template text, while
 * htmlUnescape works on its own.
 */
#include "tmpl/escape_html.hpp"

#include <cctype>
#include <cstdio>

#include "tmpl/attr.hpp"
#include "tmpl/context.hpp"
#include "tmpl/escape_funcs.hpp"
#include "tmpl/lexer.hpp"
#include "util/ascii.hpp"

namespace tmpl::esc {

namespace {

// For plain text. Since '&' has an entry, text that already holds &amp; becomes &amp;amp; and is
// displayed as it was written.
constexpr ReplacementTable kHTML = makeReplacementTable({{'\0', "\xEF\xBF\xBD"},
                                                         {'"', "&#34;"},
                                                         {'&', "&amp;"},
                                                         {'\'', "&#39;"},
                                                         {'+', "&#43;"},
                                                         {'<', "&lt;"},
                                                         {'>', "&gt;"}});
// kHTML without the '&' entry, so references in text that is already HTML survive: &lt; stays &lt;
// where kHTML would give &amp;lt;.
constexpr ReplacementTable kHTMLNorm = makeReplacementTable({{'\0', "\xEF\xBF\xBD"},
                                                             {'"', "&#34;"},
                                                             {'\'', "&#39;"},
                                                             {'+', "&#43;"},
                                                             {'<', "&lt;"},
                                                             {'>', "&gt;"}});
// For unquoted attribute values, which whitespace or '>' would end. "a b" becomes a&#32;b and
// remains one value.
constexpr ReplacementTable kHTMLNospace = makeReplacementTable({{'\0', "&#xfffd;"},
                                                                {'\t', "&#9;"},
                                                                {'\n', "&#10;"},
                                                                {'\v', "&#11;"},
                                                                {'\f', "&#12;"},
                                                                {'\r', "&#13;"},
                                                                {' ', "&#32;"},
                                                                {'"', "&#34;"},
                                                                {'&', "&amp;"},
                                                                {'\'', "&#39;"},
                                                                {'+', "&#43;"},
                                                                {'<', "&lt;"},
                                                                {'=', "&#61;"},
                                                                {'>', "&gt;"},
                                                                {'`', "&#96;"}});
// kHTMLNospace without the '&' entry, for HTML whose references must not be escaped twice.
constexpr ReplacementTable kHTMLNospaceNorm = makeReplacementTable({{'\0', "&#xfffd;"},
                                                                    {'\t', "&#9;"},
                                                                    {'\n', "&#10;"},
                                                                    {'\v', "&#11;"},
                                                                    {'\f', "&#12;"},
                                                                    {'\r', "&#13;"},
                                                                    {' ', "&#32;"},
                                                                    {'"', "&#34;"},
                                                                    {'\'', "&#39;"},
                                                                    {'+', "&#43;"},
                                                                    {'<', "&lt;"},
                                                                    {'=', "&#61;"},
                                                                    {'>', "&gt;"},
                                                                    {'`', "&#96;"}});

// Go's htmlReplacer: runes below 128 from the table; with badRunes false the
// noncharacters U+FDD0..U+FDEF and U+FFF0..U+FFFF, and bytes that are not UTF-8, become
// numeric references.
std::string htmlReplacer(std::string_view s, const ReplacementTable& table, bool badRunes) {
  std::string out;
  // Input before this index has been copied or replaced. For "a<b" the match at i = 1 appends a
  // and &lt; and sets written to 2, and the final append adds b.
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!table[c].empty()) {
        if (written == 0) out.reserve(s.size() + 16);
        out.append(s, written, i - written);
        out += table[c];
        written = i + 1;
      }
      ++i;
      continue;
    }
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    // A byte that is not UTF-8 decodes as U+FFFD and is replaced like the character.
    if (!badRunes && ((r >= 0xfdd0 && r <= 0xfdef) || (r >= 0xfff0 && r <= 0xffff))) {
      out.append(s, written, i - written);
      char buf[16];
      std::snprintf(buf, sizeof buf, "&#x%x;", static_cast<unsigned>(r));
      out += buf;
      written = i + w;
    }
    i += w;
  }
  // A replacement leaves written at 1 or more, even one at index 0, so 0 means the input needed no
  // change.
  if (written == 0) return std::string(s);
  out.append(s, written, std::string_view::npos);
  return out;
}

}  // namespace

std::string htmlEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTML) return s;
  return htmlReplacer(s, kHTML, true);
}

// Tags have no meaning inside an attribute value, so HTML content loses them, and its references
// are kept by the Norm table.
std::string attrEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTML) return htmlReplacer(stripTags(s), kHTMLNorm, true);
  return htmlReplacer(s, kHTML, true);
}

// Unlike attrEscaper this keeps the tags of HTML content but escapes their brackets, so they
// appear as text.
std::string rcdataEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTML) return htmlReplacer(s, kHTMLNorm, true);
  return htmlReplacer(s, kHTML, true);
}

std::string nospaceEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  // An empty unquoted attribute value would let the next attribute become its value.
  if (s.empty()) return std::string(kFilterFailsafe);
  if (k == ContentKind::HTML) return htmlReplacer(stripTags(s), kHTMLNospaceNorm, false);
  return htmlReplacer(s, kHTMLNospace, false);
}

// An HTMLAttr value is returned before the checks, so it may hold a whole name and value. Other
// input must be a non-empty run of ASCII letters and digits, and comes back in lower case.
std::string htmlNameFilter(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTMLAttr) return s;
  if (s.empty()) return std::string(kFilterFailsafe);
  s = util::toLowerASCII(s);
  // The escaper of an attribute's value is chosen when the template is analysed, before this name
  // is known, so names whose type needs other treatment than Plain are refused.
  if (attrType(s) != ContentType::Plain) return std::string(kFilterFailsafe);
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return std::string(kFilterFailsafe);
  return s;
}

// The arguments are ignored: an action inside a comment prints nothing.
std::string commentEscaper(std::span<const Value>) {
  return std::string();
}

// Runs the context machine over the fragment and collects what it reads in text states. Tag
// contents only move the context forward.
std::string stripTags(std::string_view html) {
  std::string b;
  std::string_view s = html;
  Context c;
  std::size_t i = 0;
  bool allText = true;
  while (i != s.size()) {
    if (c.delim == Delim::None) {
      State st = c.state;
      // Text inside a special element is read as RCDATA for this one transition; c itself keeps
      // its state.
      if (c.element != Element::None && !isInTag(st)) st = State::RCDATA;
      Context cc = c;
      cc.state = st;
      auto [d, nread] = transition(cc, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        std::size_t j = i1;
        // A state change means the run read ends with the start of markup, so the text is cut at
        // the last '<'. For "a<b>" just a is kept.
        if (d.state != c.state) {
          for (std::size_t j1 = j; j1-- > i;)
            if (s[j1] == '<') {
              j = j1;
              break;
            }
        }
        b.append(s.substr(i, j - i));
      } else {
        // Stays true if the loop never ran in a markup state; the input is then returned whole,
        // and "a < b" keeps its '<'.
        allText = false;
      }
      if (nread == 0 && d.state == c.state) break;  // no progress: stop rather than spin
      c = std::move(d);
      i = i1;
      continue;
    }
    // Inside an attribute value, skip to its end. A closing quote is consumed, but the space or
    // '>' after an unquoted value is left for the Tag state to read. If no end is found, the rest
    // is dropped.
    std::size_t i1 = s.find_first_of(delimEnds(c.delim), i);
    if (i1 == std::string_view::npos) break;
    if (c.delim != Delim::SpaceOrTagEnd) ++i1;
    Context d;
    d.state = State::Tag;
    d.element = c.element;
    c = d;
    i = i1;
  }
  if (allText) return std::string(html);
  if (c.state == State::Text || c.state == State::RCDATA) b.append(s.substr(i));
  return b;
}

// Decodes in one pass and does not look at its own output again, so &amp;lt; becomes &lt; and not
// '<'.
std::string htmlUnescape(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
      {"amp", "&"},         {"lt", "<"},     {"gt", ">"},     {"quot", "\""},  {"apos", "'"},
      {"nbsp", "\xC2\xA0"}, {"colon", ":"},  {"sol", "/"},    {"lpar", "("},   {"rpar", ")"},
      {"num", "#"},         {"lowbar", "_"}, {"period", "."}, {"comma", ","},  {"semi", ";"},
      {"equals", "="},      {"quest", "?"},  {"excl", "!"},   {"Tab", "\t"},   {"NewLine", "\n"},
      {"grave", "`"},       {"bsol", "\\"},  {"lsqb", "["},   {"rsqb", "]"},   {"lcub", "{"},
      {"rcub", "}"},        {"percnt", "%"}, {"plus", "+"},   {"ast", "*"},    {"commat", "@"},
      {"dollar", "$"},      {"hyphen", "-"}, {"dash", "-"},   {"verbar", "|"}, {"Hat", "^"}};
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '&') {
      out += s[i++];
      continue;
    }
    std::size_t j = i + 1;
    if (j < s.size() && s[j] == '#') {
      ++j;
      bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::size_t start = j;
      char32_t v = 0;
      while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                  : std::isdigit(static_cast<unsigned char>(s[j])))) {
        // Setting bit 0x20 makes a hex letter lower case: 'F' becomes 'f', which gives 5 + 10 =
        // 15.
        int d = s[j] <= '9' ? s[j] - '0' : (s[j] | 0x20) - 'a' + 10;
        // Digits stop counting once v has passed the last code point, so a long number cannot wrap
        // around to a valid one.
        if (v < 0x110000) v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
        ++j;
      }
      // No digits followed, so the '&' is literal and reading resumes at '#'.
      if (j == start) {
        out += s[i++];
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      // Zero, surrogates and numbers past U+10FFFF are not usable characters and become U+FFFD.
      if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
      appendRune(out, v);
      i = j;
      continue;
    }
    // The name is the longest run of letters and digits. "&amp" decodes without its semicolon, but
    // "&ampx" looks up ampx, finds nothing and keeps its '&'.
    std::size_t k = j;
    while (k < s.size() && util::isAlnumASCII(s[k])) ++k;
    std::string_view name = s.substr(j, k - j);
    bool done = false;
    for (const auto& [n, r] : kNamed) {
      if (n == name) {
        out += r;
        i = k < s.size() && s[k] == ';' ? k + 1 : k;
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

}  // namespace tmpl::esc
