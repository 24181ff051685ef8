// The transition functions of the contextual escaper: how each stretch of template
// text moves the HTML, JS, CSS or URL context, and the contexts' names.
#include <algorithm>
#include <cstring>

#include "tmpl/attr.hpp"
#include "tmpl/context.hpp"
#include "tmpl/escape_css.hpp"
#include "tmpl/escape_html.hpp"
#include "tmpl/escape_js.hpp"
#include "tmpl/lexer.hpp"
#include "util/ascii.hpp"

namespace tmpl::esc {

namespace {

// These tables are indexed by the numeric value of the enums, so their order must match the enum
// declarations. A new enumerator needs an entry at the same position. The names also end up in the
// template names built by Context::mangle.
constexpr std::string_view kStateNames[] = {
    "stateText",           "stateTag",         "stateAttrName",
    "stateAfterName",      "stateBeforeValue", "stateHTMLCmt",
    "stateRCDATA",         "stateAttr",        "stateURL",
    "stateSrcset",         "stateJS",          "stateJSDqStr",
    "stateJSSqStr",        "stateJSTmplLit",   "stateJSRegexp",
    "stateJSBlockCmt",     "stateJSLineCmt",   "stateJSHTMLOpenCmt",
    "stateJSHTMLCloseCmt", "stateCSS",         "stateCSSDqStr",
    "stateCSSSqStr",       "stateCSSDqURL",    "stateCSSSqURL",
    "stateCSSURL",         "stateCSSBlockCmt", "stateCSSLineCmt",
    "stateError",          "stateDead"};
constexpr std::string_view kDelimNames[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote",
                                            "delimSpaceOrTagEnd"};
constexpr std::string_view kUrlPartNames[] = {"urlPartNone", "urlPartPreQuery",
                                              "urlPartQueryOrFrag", "urlPartUnknown"};
constexpr std::string_view kJsCtxNames[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
constexpr std::string_view kAttrNames[] = {"attrNone",  "attrScript", "attrScriptType",
                                           "attrStyle", "attrURL",    "attrSrcset"};
constexpr std::string_view kElementNames[] = {"elementNone", "elementScript", "elementStyle",
                                              "elementTextarea", "elementTitle"};

// There is no range check, so each enumerator must have an entry in the table passed in.
template <typename E>
std::string_view nameOf(const std::string_view* names, E e) {
  return names[static_cast<int>(e)];
}

Context errorContext(std::string description) {
  Context c;
  c.state = State::Error;
  c.err = makeError(std::move(description));
  return c;
}

// The vertical tab is not in this set, although the JS white space test further down accepts it.
bool isWS(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Returns s.size() when nothing but white space is left, which callers use to mean that more text
// is needed.
std::size_t eatWhiteSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && isWS(s[i])) ++i;
  return i;
}

// Go's %.32q: at most 32 runes, quoted.
std::string quote32(std::string_view s) {
  // Counting whole runes keeps the cut from falling inside a multi-byte sequence.
  std::size_t i = 0;
  for (int n = 0; i < s.size() && n < 32; ++n) {
    std::size_t w;
    decodeRune(s, i, w);
    i += w;
  }
  return goQuote(s.substr(0, i));
}

// The scanning loops pass `from` = i + 1, which may equal s.size(); find_first_of then returns
// npos and the loop ends.
std::size_t indexAny(std::string_view s, std::string_view chars, std::size_t from = 0) {
  auto i = s.find_first_of(chars, from);
  return i;
}

// Parameters after ';' are dropped, then case and surrounding white space: " Text/JavaScript;
// charset=utf-8" is matched as "text/javascript". The list must stay in lower case.
bool isJSType(std::string_view mime) {
  if (auto semi = mime.find(';'); semi != std::string_view::npos) mime = mime.substr(0, semi);
  std::string m = util::toLowerASCII(mime);
  auto b = m.find_first_not_of(" \t\n\v\f\r");
  auto e = m.find_last_not_of(" \t\n\v\f\r");
  m = b == std::string::npos ? std::string() : m.substr(b, e - b + 1);
  static constexpr std::string_view kTypes[] = {"application/ecmascript",
                                                "application/javascript",
                                                "application/json",
                                                "application/ld+json",
                                                "application/x-ecmascript",
                                                "application/x-javascript",
                                                "module",
                                                "text/ecmascript",
                                                "text/javascript",
                                                "text/javascript1.0",
                                                "text/javascript1.1",
                                                "text/javascript1.2",
                                                "text/javascript1.3",
                                                "text/javascript1.4",
                                                "text/javascript1.5",
                                                "text/jscript",
                                                "text/livescript",
                                                "text/x-ecmascript",
                                                "text/x-javascript"};
  return std::find(std::begin(kTypes), std::end(kTypes), m) != std::end(kTypes);
}

// ---- JS ----

// JavaScript white space and line terminators, trimmed before deciding what a '/' means.
bool isJSSpaceAt(std::string_view s, std::size_t end, std::size_t& width) {
  // Looks at the character that ends just before `end`, so `end` must be at least 1. `width` is
  // set only when the result is true.
  unsigned char c = static_cast<unsigned char>(s[end - 1]);
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
    width = 1;
    return true;
  }
  if (c < 0x80) return false;
  // Steps back over continuation bytes to the start of the rune, at most four bytes in all.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4)
    --start;
  std::size_t w;
  char32_t r = decodeRune(s, start, w);
  // The decoded rune must reach exactly to `end`; otherwise the last byte is a stray one and not
  // part of a space.
  if (start + w != end) return false;
  switch (r) {
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
      width = w;
      return true;
    default:
      if (r >= 0x2000 && r <= 0x200a) {
        width = w;
        return true;
      }
      return false;
  }
}

// Decides whether a '/' after `s` would start a regexp or divide, judging by the last token before
// any trailing white space. If there is no token, the earlier answer stands, which carries the
// decision across pieces of text that are blank.
JsCtx nextJSCtx(std::string_view s, JsCtx preceding) {
  std::size_t n = s.size();
  std::size_t w;
  while (n > 0 && isJSSpaceAt(s, n, w)) n -= w;
  if (n == 0) return preceding;
  char c = s[n - 1];
  switch (c) {
    case '+':
    case '-': {
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      // An odd run ends in a binary or unary sign, so an operand follows, as in "x + /re/". An
      // even run is read as ++ or --, so "x++ / 2" divides.
      if (((n - start) & 1) == 1) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
    case '.':
      // A digit before the dot makes it the end of a number such as "1.", which can be divided.
      if (n != 1 && s[n - 2] >= '0' && s[n - 2] <= '9') return JsCtx::DivOp;
      return JsCtx::Regexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::Regexp;
    default: {
      // Collects the identifier at the end. After a keyword such as "return" an expression starts,
      // so '/' opens a regexp. After other words it divides. For ')' or ']' the word is empty and
      // matches no keyword, which also gives division.
      std::size_t j = n;
      while (j > 0 && isJSIdentPart(static_cast<unsigned char>(s[j - 1]))) --j;
      static constexpr std::string_view kKeywords[] = {
          "break", "case",       "continue", "delete", "do",  "else",   "finally",
          "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
      std::string_view word = s.substr(j, n - j);
      for (auto k : kKeywords)
        if (k == word) return JsCtx::Regexp;
      return JsCtx::DivOp;
    }
  }
}

// ---- transition functions ----

using Result = std::pair<Context, std::size_t>;

constexpr std::string_view kCommentStart = "<!--";
constexpr std::string_view kCommentEnd = "-->";

// Returns the index after the name, or `i` itself when no letter stands there. A ':' or '-'
// belongs to the name only if a letter or digit follows, so "svg:a" is one name. The whole name is
// compared, so "script-x" is not taken for script.
std::pair<std::size_t, Element> eatTagName(std::string_view s, std::size_t i) {
  if (i == s.size() || !util::isAlphaASCII(s[i])) return {i, Element::None};
  std::size_t j = i + 1;
  while (j < s.size()) {
    char x = s[j];
    if (util::isAlnumASCII(x)) {
      ++j;
      continue;
    }
    if ((x == ':' || x == '-') && j + 1 < s.size() && util::isAlnumASCII(s[j + 1])) {
      j += 2;
      continue;
    }
    break;
  }
  std::string name = util::toLowerASCII(s.substr(i, j - i));
  Element e = Element::None;
  if (name == "script")
    e = Element::Script;
  else if (name == "style")
    e = Element::Style;
  else if (name == "textarea")
    e = Element::Textarea;
  else if (name == "title")
    e = Element::Title;
  return {j, e};
}

Result tText(const Context& c, std::string_view s) {
  std::size_t k = 0;
  for (;;) {
    auto lt = s.find('<', k);
    // A '<' as the last character opens no tag by itself, so the state stays as it was and all
    // text is consumed.
    if (lt == std::string_view::npos || lt + 1 == s.size()) return {c, s.size()};
    std::size_t i = lt;
    if (s.substr(i).starts_with(kCommentStart)) {
      Context d;
      d.state = State::HTMLCmt;
      return {d, i + 4};
    }
    ++i;
    bool end = false;
    if (s[i] == '/') {
      if (i + 1 == s.size()) return {c, s.size()};
      end = true;
      ++i;
    }
    auto [j, e] = eatTagName(s, i);
    if (j != i) {
      // An end tag opens no special content. Without this, the '>' of "</script>" would lead tTag
      // back into JS.
      if (end) e = Element::None;
      Context d;
      d.state = State::Tag;
      d.element = e;
      return {d, j};
    }
    // No tag name followed, as in "a < b", so the '<' is plain text and the search resumes after
    // it.
    k = j;
  }
}

State elementContentType(Element e) {
  switch (e) {
    case Element::None:
      return State::Text;
    case Element::Script:
      return State::JS;
    case Element::Style:
      return State::CSS;
    case Element::Textarea:
    case Element::Title:
      return State::RCDATA;
  }
  return State::Text;
}

// Returns the index where the name ends, or an error for a quote or '<', which usually mean that
// an earlier quote was not closed. An index equal to `i` means the name is empty.
std::pair<std::size_t, std::shared_ptr<Error>> eatAttrName(std::string_view s, std::size_t i) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
        return {j, nullptr};
      case '\'':
      case '"':
      case '<':
        return {0, makeError(goQuote(s.substr(j, 1)) + " in attribute name: " + quote32(s))};
      default:
        break;
    }
  }
  return {s.size(), nullptr};
}

Result tTag(const Context& c, std::string_view s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  if (s[i] == '>') {
    Context d;
    // The element carried through the tag decides how its body is read: a '>' after "<script"
    // leads to JS, and one after an ordinary tag leads to text.
    d.state = elementContentType(c.element);
    d.element = c.element;
    return {d, i + 1};
  }
  auto [j, err] = eatAttrName(s, i);
  if (err) {
    Context d;
    d.state = State::Error;
    d.err = err;
    return {d, s.size()};
  }
  // White space and '>' are already ruled out, so an empty name means that an '=' stands where a
  // name should begin.
  if (i == j)
    return {
        errorContext("expected space, attr name, or end of tag, but got " + goQuote(s.substr(i))),
        s.size()};
  std::string attrName = util::toLowerASCII(s.substr(i, j - i));
  Attr attr = Attr::None;
  // The type attribute of a script gets its own kind because its value decides whether the body is
  // JS; contextAfterText checks it.
  if (c.element == Element::Script && attrName == "type") {
    attr = Attr::ScriptType;
  } else {
    switch (attrType(attrName)) {
      case ContentType::URL:
        attr = Attr::URL;
        break;
      case ContentType::CSS:
        attr = Attr::Style;
        break;
      case ContentType::JS:
        attr = Attr::Script;
        break;
      case ContentType::Srcset:
        attr = Attr::Srcset;
        break;
      default:
        break;
    }
  }
  Context d;
  // If the text stops within the name, it may go on in the next piece, so AttrName is kept.
  // Otherwise the name is complete. The '/' in "<br/>" is read as a name too, and tAfterName then
  // returns to Tag at the '>'.
  d.state = j == s.size() ? State::AttrName : State::AfterName;
  d.element = c.element;
  d.attr = attr;
  return {d, j};
}

// Continues a name that the previous text left open, keeping the kind of attribute found for its
// first part.
Result tAttrName(const Context& c, std::string_view s) {
  auto [i, err] = eatAttrName(s, 0);
  if (err) {
    Context d;
    d.state = State::Error;
    d.err = err;
    return {d, s.size()};
  }
  Context d = c;
  if (i != s.size()) d.state = State::AfterName;
  return {d, i};
}

Result tAfterName(const Context& c, std::string_view s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  Context d = c;
  // No '=' means an attribute without a value, such as "checked". The character is not consumed,
  // so tTag can read it as the next name or the '>'.
  if (s[i] != '=') {
    d.state = State::Tag;
    return {d, i};
  }
  d.state = State::BeforeValue;
  return {d, i + 1};
}

// Chooses the language in which the value is read. ScriptType is read as a plain attribute, since
// its value is compared as a whole and not scanned.
State attrStartState(Attr a) {
  switch (a) {
    case Attr::None:
      return State::Attr;
    case Attr::Script:
      return State::JS;
    case Attr::ScriptType:
      return State::Attr;
    case Attr::Style:
      return State::CSS;
    case Attr::URL:
      return State::URL;
    case Attr::Srcset:
      return State::Srcset;
  }
  return State::Attr;
}

Result tBeforeValue(const Context& c, std::string_view s) {
  std::size_t i = eatWhiteSpace(s, 0);
  if (i == s.size()) return {c, s.size()};
  // Without an opening quote the value ends at white space or '>', and its first character is left
  // for the value's own state to read.
  Delim delim = Delim::SpaceOrTagEnd;
  if (s[i] == '\'') {
    delim = Delim::SingleQuote;
    ++i;
  } else if (s[i] == '"') {
    delim = Delim::DoubleQuote;
    ++i;
  }
  Context d = c;
  d.state = attrStartState(c.attr);
  d.delim = delim;
  return {d, i};
}

Result tHTMLCmt(const Context& c, std::string_view s) {
  auto i = s.find(kCommentEnd);
  if (i != std::string_view::npos) return {Context{}, i + 3};
  return {c, s.size()};
}

std::string_view specialTagName(Element e) {
  switch (e) {
    case Element::Script:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    default:
      return "";
  }
}

// Index of "</tag" followed by a tag-ending character, case-insensitively; npos if none.
std::size_t indexTagEnd(std::string_view s, std::string_view tag) {
  // Offset in the original text of what is left in `s`, so that an index found in the shortened
  // view can be turned back. For "a</b></script>" the first "</" is at 1 and res becomes 3; the
  // second is at 2 in the rest, so the result is 5.
  std::size_t res = 0;
  while (!s.empty()) {
    auto i = s.find("</");
    if (i == std::string_view::npos) return std::string_view::npos;
    s.remove_prefix(i + 2);
    if (tag.size() <= s.size() && util::equalFold(tag, s.substr(0, tag.size()))) {
      s.remove_prefix(tag.size());
      // The name must be followed by a character that ends it: "</scripty>" does not match, nor
      // does "</script" at the very end of the text.
      if (!s.empty() && std::string_view("> \t\n\f/").find(s[0]) != std::string_view::npos)
        return res + i;
      res += tag.size();
    }
    res += i + 2;
  }
  return std::string_view::npos;
}

Result tSpecialTagEnd(const Context& c, std::string_view s) {
  if (c.element != Element::None) {
    auto i = indexTagEnd(s, specialTagName(c.element));
    // Returns the index of the "</" and not the place after it, so the end tag is still there to
    // be read in the fresh context.
    if (i != std::string_view::npos) return {Context{}, i};
  }
  return {c, s.size()};
}

Result tAttr(const Context& c, std::string_view s) {
  return {c, s.size()};
}

Result tURL(const Context& c, std::string_view s) {
  Context d = c;
  // Once a '?' or '#' has been seen the part stays QueryOrFrag, because no branch here moves it
  // back. White space alone does not count as the start of a URL, so it leaves the part at None.
  if (s.find_first_of("#?") != std::string_view::npos) {
    d.urlPart = UrlPart::QueryOrFrag;
  } else if (s.size() != eatWhiteSpace(s, 0) && c.urlPart == UrlPart::None) {
    d.urlPart = UrlPart::PreQuery;
  }
  return {d, s.size()};
}

// Reads JS code up to the next character that changes the state. jsCtx records what a '/' would
// mean at the current point. It has to be worked out from the code before each token, and again at
// the end of the text, because the next piece may begin with the '/'.
Result tJS(const Context& c0, std::string_view s) {
  Context c = c0;
  std::size_t k = 0;
  for (;;) {
    std::size_t i = indexAny(s, "\"`'/{}<-#", k);
    if (i == std::string_view::npos) {
      c.jsCtx = nextJSCtx(s, c.jsCtx);
      return {c, s.size()};
    }
    char ch = s[i];
    // Characters that are special only in some spellings are skipped otherwise, so the
    // division/regexp decision sees the whole run of code before a real token.
    if ((ch == '<' && !s.substr(i).starts_with(kCommentStart)) ||
        (ch == '-' && !s.substr(i).starts_with(kCommentEnd)) ||
        (ch == '#' && !(i + 1 < s.size() && s[i + 1] == '!')) ||
        ((ch == '{' || ch == '}') && c.jsBraceDepth.empty())) {
      // The skipped character still counts as code: `k` moves on, but nextJSCtx is later given
      // everything from the start of `s`.
      k = i + 1;
      continue;
    }
    switch (ch) {
      case '"':
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSDqStr;
        c.jsCtx = JsCtx::Regexp;
        return {c, i + 1};
      case '\'':
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSSqStr;
        c.jsCtx = JsCtx::Regexp;
        return {c, i + 1};
      case '`':
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSTmplLit;
        c.jsCtx = JsCtx::Regexp;
        return {c, i + 1};
      case '/': {
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        if (i + 1 < s.size() && s[i + 1] == '/') {
          c.state = State::JSLineCmt;
          return {c, i + 2};
        }
        if (i + 1 < s.size() && s[i + 1] == '*') {
          c.state = State::JSBlockCmt;
          return {c, i + 2};
        }
        if (c.jsCtx == JsCtx::Regexp) {
          c.state = State::JSRegexp;
        } else if (c.jsCtx == JsCtx::DivOp) {
          // This '/' is a division, so an operand comes next and a following '/' would open a
          // regexp.
          c.jsCtx = JsCtx::Regexp;
        } else {
          // The context is unknown when the code before this point allows both readings. Guessing
          // could take code for a regexp or the reverse, so it is an error.
          return {errorContext("'/' could start a division or regexp: " + quote32(s.substr(i))),
                  s.size()};
        }
        return {c, i + 1};
      }
      case '<':
        // An HTML-like comment opener comments out the rest of the line in scripts.
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSHTMLOpenCmt;
        return {c, i + 4};
      case '-':
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSHTMLCloseCmt;
        return {c, i + 3};
      case '#':
        c.jsCtx = nextJSCtx(s.substr(0, i), c.jsCtx);
        c.state = State::JSLineCmt;
        return {c, i + 2};
      case '{':
        // Braces get here only inside a "${" of a template literal, where jsBraceDepth is not
        // empty. The last entry counts the inner braces still open.
        c.jsBraceDepth.back()++;
        c.jsCtx = JsCtx::Regexp;
        return {c, i + 1};
      case '}':
        // A count that stays at 0 or above closes an inner brace; one that drops to -1 closes the
        // "${" itself. In "${ {a} }" the count runs 0, 1, 0, -1, so the second '}' returns to the
        // literal.
        if (--c.jsBraceDepth.back() >= 0) {
          c.jsCtx = JsCtx::Regexp;
          return {c, i + 1};
        }
        c.jsBraceDepth.pop_back();
        c.state = State::JSTmplLit;
        return {c, i + 1};
      default:
        break;
    }
    k = i + 1;
  }
}

// Reads the text of a template literal until its closing backquote or a "${". Nested literals work
// because each "${" pushes its own counter on jsBraceDepth, which tJS pops at the matching '}'.
Result tJSTmpl(const Context& c0, std::string_view s) {
  Context c = c0;
  std::size_t k = 0;
  for (;;) {
    std::size_t i = indexAny(s, "`\\$", k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        // Skips the escaped character, so an escaped backquote does not end the literal. If the
        // backslash is the last character, what it escapes would lie outside this text, which is
        // refused.
        ++i;
        if (i == s.size())
          return {errorContext("unfinished escape sequence in JS string: " + goQuote(s)), s.size()};
        break;
      case '`':
        c.state = State::JS;
        // A finished literal is a value, so a '/' after it divides.
        c.jsCtx = JsCtx::DivOp;
        return {c, i + 1};
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          c.jsBraceDepth.push_back(0);
          c.state = State::JS;
          c.jsCtx = JsCtx::Regexp;
          return {c, i + 2};
        }
        break;
      default:
        break;
    }
    k = i + 1;
  }
  return {c, s.size()};
}

// Shared by both kinds of quoted string and by regexps, which differ in the characters that
// matter. The opening delimiter has already been consumed by tJS.
Result tJSDelimited(const Context& c0, std::string_view s) {
  Context c = c0;
  std::string_view specials = "\\\"";
  if (c.state == State::JSSqStr)
    specials = "\\'";
  else if (c.state == State::JSRegexp)
    specials = "\\/[]";
  std::size_t k = 0;
  // Inside [...] a '/' does not end a regexp. For "[/]x/" the '/' at 1 is passed over, ']' closes
  // the set, and the '/' at 4 ends the literal, so 5 is returned. Strings do not search for
  // brackets, so there this stays false.
  bool inCharset = false;
  for (;;) {
    std::size_t i = indexAny(s, specials, k);
    if (i == std::string_view::npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size())
          return {errorContext("unfinished escape sequence in JS string: " + goQuote(s)), s.size()};
        break;
      case '[':
        inCharset = true;
        break;
      case ']':
        inCharset = false;
        break;
      case '/':
        // "</script" inside a regexp literal does not end it; the text escaper rewrites it.
        if (i > 0 && i + 7 <= s.size() && util::equalFold(s.substr(i - 1, 8), "</script")) {
          ++i;
          break;
        }
        [[fallthrough]];
      default:
        if (!inCharset) {
          c.state = State::JS;
          c.jsCtx = JsCtx::DivOp;
          return {c, i + 1};
        }
    }
    k = i + 1;
  }
  // The flag is local and Context has no place for it, so a set left open at the end of the text
  // could not be carried into the next piece.
  if (inCharset) return {errorContext("unfinished JS regexp charset: " + goQuote(s)), s.size()};
  return {c, s.size()};
}

Result tBlockCmt(const Context& c0, std::string_view s) {
  auto i = s.find("*/");
  if (i == std::string_view::npos) return {c0, s.size()};
  Context c = c0;
  // jsCtx is left alone, so a '/' after the comment is judged by the code that came before it.
  c.state = c.state == State::JSBlockCmt ? State::JS : State::CSS;
  return {c, i + 2};
}

Result tLineCmt(const Context& c0, std::string_view s) {
  Context c = c0;
  State endState;
  std::size_t i = std::string_view::npos;
  if (c.state == State::CSSLineCmt) {
    endState = State::CSS;
    i = s.find_first_of("\n\f\r");
  } else {
    endState = State::JS;
    for (std::size_t j = 0; j < s.size(); ++j) {
      if (s[j] == '\n' || s[j] == '\r') {
        i = j;
        break;
      }
      // These are the UTF-8 bytes of U+2028 and U+2029, which end a line in JavaScript as a
      // newline does.
      if (s.substr(j).starts_with("\xE2\x80\xA8") || s.substr(j).starts_with("\xE2\x80\xA9")) {
        i = j;
        break;
      }
    }
  }
  if (i == std::string_view::npos) return {c, s.size()};
  c.state = endState;
  // The line end is not consumed. The result can therefore be 0 with a changed state, and a caller
  // that loops must count the new state as progress.
  return {c, i};
}

// The keyword must be given in lower case and must not be the tail of a longer name: for "curl"
// the rune before "url" is a name character, so the answer is false.
bool endsWithCSSKeyword(std::string_view b, std::string_view kw) {
  if (b.size() < kw.size()) return false;
  std::size_t i = b.size() - kw.size();
  if (i != 0) {
    std::size_t start = i - 1;
    while (start > 0 && (static_cast<unsigned char>(b[start]) & 0xC0) == 0x80) --start;
    std::size_t w;
    char32_t r = decodeRune(b, start, w);
    if (isCSSNmchar(r)) return false;
  }
  return util::toLowerASCII(b.substr(i)) == kw;
}

Result tCSS(const Context& c0, std::string_view s) {
  Context c = c0;
  std::size_t k = 0;
  for (;;) {
    std::size_t i = indexAny(s, "(\"'/", k);
    if (i == std::string_view::npos) return {c, s.size()};
    switch (s[i]) {
      case '(': {
        // White space between the word and the parenthesis is ignored when looking for "url".
        std::string_view p = s.substr(0, i);
        while (!p.empty() && isWS(p.back())) p.remove_suffix(1);
        if (endsWithCSSKeyword(p, "url")) {
          std::size_t j = i + 1;
          while (j < s.size() && isWS(s[j])) ++j;
          // The quote, if there is one, decides which character ends the URL later. Without one
          // the scan stops at the first character of the URL, which is not consumed.
          if (j != s.size() && s[j] == '"') {
            c.state = State::CSSDqURL;
            ++j;
          } else if (j != s.size() && s[j] == '\'') {
            c.state = State::CSSSqURL;
            ++j;
          } else {
            c.state = State::CSSURL;
          }
          return {c, j};
        }
        break;
      }
      case '/':
        if (i + 1 < s.size()) {
          if (s[i + 1] == '/') {
            c.state = State::CSSLineCmt;
            return {c, i + 2};
          }
          if (s[i + 1] == '*') {
            c.state = State::CSSBlockCmt;
            return {c, i + 2};
          }
        }
        // A '/' that starts no comment is an ordinary character, so the scan goes on after it.
        break;
      case '"':
        c.state = State::CSSDqStr;
        return {c, i + 1};
      case '\'':
        c.state = State::CSSSqStr;
        return {c, i + 1};
      default:
        break;
    }
    k = i + 1;
  }
}

// Reads a CSS string or URL up to its end. Plain strings also have their URL part tracked, since
// they go through the same tURL calls.
Result tCSSStr(const Context& c0, std::string_view s) {
  Context c = c0;
  std::string_view endAndEsc;
  switch (c.state) {
    case State::CSSDqStr:
    case State::CSSDqURL:
      endAndEsc = "\\\"";
      break;
    case State::CSSSqStr:
    case State::CSSSqURL:
      endAndEsc = "\\'";
      break;
    default:
      // An unquoted url(...) ends at white space as well as at ')'.
      endAndEsc = "\\\t\n\f\r )";
      break;
  }
  std::size_t k = 0;
  for (;;) {
    std::size_t i = indexAny(s, endAndEsc, k);
    if (i == std::string_view::npos) {
      // The URL part is judged on the decoded text, so a '?' written as the escape \3f still
      // starts the query.
      std::string decoded = decodeCSS(s.substr(k));
      auto [d, n] = tURL(c, decoded);
      (void)n;
      // The count from tURL refers to the decoded text, whose length can differ, so the length of
      // the source is returned.
      return {d, s.size()};
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size())
        return {errorContext("unfinished escape sequence in CSS string: " + goQuote(s)), s.size()};
    } else {
      c.state = State::CSS;
      return {c, i + 1};
    }
    // The prefix is decoded from the start each time. Reading it again changes nothing, because
    // tURL does not take the URL part back.
    std::string decoded = decodeCSS(s.substr(0, i + 1));
    c = tURL(c, decoded).first;
    k = i + 1;
  }
}

// Consumes everything without a change, so Error and Dead have no way out through transition.
Result tError(const Context& c, std::string_view s) {
  return {c, s.size()};
}

}  // namespace

// Uses the most precise position on hand: a full location first, then name and line, then the name
// alone, then no position.
std::string Error::message() const {
  if (!location.empty()) return "html/template:" + location + ": " + description;
  if (line != 0) return "html/template:" + name + ":" + std::to_string(line) + ": " + description;
  if (!name.empty()) return "html/template:" + name + ": " + description;
  return "html/template: " + description;
}

std::shared_ptr<Error> makeError(std::string description) {
  auto e = std::make_shared<Error>();
  e->description = std::move(description);
  return e;
}

// Gives the context for messages in a fixed field order. jsBraceDepth is not included, so two
// contexts that differ only there print alike.
std::string Context::str() const {
  std::string s = "{";
  s += nameOf(kStateNames, state);
  s += ' ';
  s += nameOf(kDelimNames, delim);
  s += ' ';
  s += nameOf(kUrlPartNames, urlPart);
  s += ' ';
  s += nameOf(kJsCtxNames, jsCtx);
  s += ' ';
  s += nameOf(kAttrNames, attr);
  s += ' ';
  s += nameOf(kElementNames, element);
  s += ' ';
  s += err ? err->message() : "<nil>";
  s += '}';
  return s;
}

// Builds a separate name for a template used in a context other than plain text, so that each use
// can have its own escaped copy. "foo" called in a script body becomes
// "foo$htmltemplate_stateJS_elementScript". Fields at their usual value are left out. Brace depths
// are included because they change how the next '}' is read.
std::string Context::mangle(const std::string& templateName) const {
  if (state == State::Text) return templateName;
  std::string s = templateName + "$htmltemplate_" + std::string(nameOf(kStateNames, state));
  if (delim != Delim::None) s += "_" + std::string(nameOf(kDelimNames, delim));
  if (urlPart != UrlPart::None) s += "_" + std::string(nameOf(kUrlPartNames, urlPart));
  if (jsCtx != JsCtx::Regexp) s += "_" + std::string(nameOf(kJsCtxNames, jsCtx));
  if (attr != Attr::None) s += "_" + std::string(nameOf(kAttrNames, attr));
  if (element != Element::None) s += "_" + std::string(nameOf(kElementNames, element));
  for (int d : jsBraceDepth) s += "_brace" + std::to_string(d);
  return s;
}

bool isComment(State s) {
  switch (s) {
    case State::HTMLCmt:
    case State::JSBlockCmt:
    case State::JSLineCmt:
    case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt:
    case State::CSSBlockCmt:
    case State::CSSLineCmt:
      return true;
    default:
      return false;
  }
}

// Attr covers plain values only; values read as URL, srcset, JS or CSS are in other states and
// give false.
bool isInTag(State s) {
  switch (s) {
    case State::Tag:
    case State::AttrName:
    case State::AfterName:
    case State::BeforeValue:
    case State::Attr:
      return true;
    default:
      return false;
  }
}

// Characters that end a value opened with this delimiter. For None the result is empty, so a
// search for it finds nothing.
std::string_view delimEnds(Delim d) {
  switch (d) {
    case Delim::DoubleQuote:
      return "\"";
    case Delim::SingleQuote:
      return "'";
    case Delim::SpaceOrTagEnd:
      return " \t\n\f\r>";
    default:
      return "";
  }
}

// Runs one step: it returns the new context and how many bytes of `s` were read. The count may be
// less than the length, so the caller repeats with the rest under the new context.
std::pair<Context, std::size_t> transition(const Context& c, std::string_view s) {
  switch (c.state) {
    case State::Text:
      return tText(c, s);
    case State::Tag:
      return tTag(c, s);
    case State::AttrName:
      return tAttrName(c, s);
    case State::AfterName:
      return tAfterName(c, s);
    case State::BeforeValue:
      return tBeforeValue(c, s);
    case State::HTMLCmt:
      return tHTMLCmt(c, s);
    case State::RCDATA:
      return tSpecialTagEnd(c, s);
    case State::Attr:
      return tAttr(c, s);
    case State::URL:
    case State::Srcset:
      return tURL(c, s);
    case State::JS:
      return tJS(c, s);
    case State::JSDqStr:
    case State::JSSqStr:
    case State::JSRegexp:
      return tJSDelimited(c, s);
    case State::JSTmplLit:
      return tJSTmpl(c, s);
    case State::JSBlockCmt:
      return tBlockCmt(c, s);
    case State::JSLineCmt:
    case State::JSHTMLOpenCmt:
    case State::JSHTMLCloseCmt:
      return tLineCmt(c, s);
    case State::CSS:
      return tCSS(c, s);
    case State::CSSDqStr:
    case State::CSSSqStr:
    case State::CSSDqURL:
    case State::CSSSqURL:
    case State::CSSURL:
      return tCSSStr(c, s);
    case State::CSSBlockCmt:
      return tBlockCmt(c, s);
    case State::CSSLineCmt:
      return tLineCmt(c, s);
    case State::Error:
    case State::Dead:
      return tError(c, s);
  }
  return tError(c, s);
}

// Wraps transition with the limits HTML sets before any inner language is read: the end tag of a
// special element, or the end of an attribute value. The inner state functions then do not see
// text beyond that limit.
std::pair<Context, std::size_t> contextAfterText(const Context& c, std::string_view s) {
  if (c.delim == Delim::None) {
    auto [c1, i] = tSpecialTagEnd(c, s);
    // The end tag stands first, so the context is reset without consuming anything, and the next
    // call reads the tag from there.
    if (i == 0) return {c1, 0};
    // Cutting the text at the end tag matters because HTML ends a script there even in the middle
    // of a JS string.
    return transition(c, s.substr(0, i));
  }
  std::size_t i = s.find_first_of(delimEnds(c.delim));
  if (i == std::string_view::npos) i = s.size();
  if (c.delim == Delim::SpaceOrTagEnd) {
    // In an unquoted value these characters suggest a missing or misplaced quote, and the
    // browser's reading could differ from the one tracked here.
    std::size_t j = s.substr(0, i).find_first_of("\"'<=`");
    if (j != std::string_view::npos)
      return {
          errorContext(goQuote(s.substr(j, 1)) + " in unquoted attr: " + goQuote(s.substr(0, i))),
          s.size()};
  }
  if (i == s.size()) {
    // The attribute value continues past this text: run its content unescaped.
    std::string u = htmlUnescape(s);
    // Character references are decoded first, because a browser does the same before it runs the
    // value: &#39; in an onclick value is a real quote to the JS states.
    Context d = c;
    std::string_view rest = u;
    while (!rest.empty()) {
      auto [d1, n] = transition(d, rest);
      d = std::move(d1);
      rest.remove_prefix(n);
      if (d.state == State::Error) break;
    }
    // The loop counted bytes of the decoded copy, so the source length is returned instead.
    return {d, s.size()};
  }
  Element element = c.element;
  // A script whose type is not a JS type, such as "text/template", loses its element here, so tTag
  // reads its body as ordinary HTML and not as code.
  if (c.state == State::Attr && c.element == Element::Script && c.attr == Attr::ScriptType &&
      !isJSType(s.substr(0, i)))
    element = Element::None;
  // A closing quote is consumed with the value. For an unquoted value the ending character is
  // left, because a '>' must still be seen by tTag.
  if (c.delim != Delim::SpaceOrTagEnd) ++i;
  // Starting from a fresh context drops the delimiter, the attribute and any inner language state,
  // which end with the value.
  Context d;
  d.state = State::Tag;
  d.element = element;
  return {d, i};
}

}  // namespace tmpl::esc
