#include "tmpl/escape_funcs.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tmpl/civil_time.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/printf.hpp"
#include "tmpl/printf_strconv.hpp"

namespace tmpl::esc {

namespace {

using Table = std::array<std::string_view, 128>;

constexpr Table makeTable(std::initializer_list<std::pair<char, std::string_view>> entries) {
  Table t{};
  for (const auto& [c, s] : entries) t[static_cast<unsigned char>(c)] = s;
  return t;
}

constexpr Table kHTML = makeTable({{'\0', "\xEF\xBF\xBD"},
                                   {'"', "&#34;"},
                                   {'&', "&amp;"},
                                   {'\'', "&#39;"},
                                   {'+', "&#43;"},
                                   {'<', "&lt;"},
                                   {'>', "&gt;"}});
constexpr Table kHTMLNorm = makeTable({{'\0', "\xEF\xBF\xBD"},
                                       {'"', "&#34;"},
                                       {'\'', "&#39;"},
                                       {'+', "&#43;"},
                                       {'<', "&lt;"},
                                       {'>', "&gt;"}});
constexpr Table kHTMLNospace = makeTable({{'\0', "&#xfffd;"},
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
constexpr Table kHTMLNospaceNorm = makeTable({{'\0', "&#xfffd;"},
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

constexpr Table kJSStr = makeTable({{'\0', "\\u0000"},
                                    {'\t', "\\t"},
                                    {'\n', "\\n"},
                                    {'\v', "\\u000b"},
                                    {'\f', "\\f"},
                                    {'\r', "\\r"},
                                    {'"', "\\u0022"},
                                    {'`', "\\u0060"},
                                    {'&', "\\u0026"},
                                    {'\'', "\\u0027"},
                                    {'+', "\\u002b"},
                                    {'/', "\\/"},
                                    {'<', "\\u003c"},
                                    {'>', "\\u003e"},
                                    {'\\', "\\\\"}});
constexpr Table kJSStrNorm = makeTable({{'\0', "\\u0000"},
                                        {'\t', "\\t"},
                                        {'\n', "\\n"},
                                        {'\v', "\\u000b"},
                                        {'\f', "\\f"},
                                        {'\r', "\\r"},
                                        {'"', "\\u0022"},
                                        {'&', "\\u0026"},
                                        {'\'', "\\u0027"},
                                        {'`', "\\u0060"},
                                        {'+', "\\u002b"},
                                        {'/', "\\/"},
                                        {'<', "\\u003c"},
                                        {'>', "\\u003e"}});
// Template literals also need $, { and } escaped so no ${...} can be formed.
constexpr Table kJSBqStr = makeTable({{'\0', "\\u0000"},
                                      {'\t', "\\t"},
                                      {'\n', "\\n"},
                                      {'\v', "\\u000b"},
                                      {'\f', "\\f"},
                                      {'\r', "\\r"},
                                      {'"', "\\u0022"},
                                      {'`', "\\u0060"},
                                      {'&', "\\u0026"},
                                      {'$', "\\u0024"},
                                      {'\'', "\\u0027"},
                                      {'+', "\\u002b"},
                                      {'/', "\\/"},
                                      {'<', "\\u003c"},
                                      {'>', "\\u003e"},
                                      {'\\', "\\\\"},
                                      {'{', "\\u007b"},
                                      {'}', "\\u007d"}});
constexpr Table kJSRegexp = makeTable(
    {{'\0', "\\u0000"}, {'\t', "\\t"},    {'\n', "\\n"},    {'\v', "\\u000b"}, {'\f', "\\f"},
     {'\r', "\\r"},     {'"', "\\u0022"}, {'$', "\\$"},     {'&', "\\u0026"},  {'\'', "\\u0027"},
     {'(', "\\("},      {')', "\\)"},     {'*', "\\*"},     {'+', "\\u002b"},  {'-', "\\-"},
     {'.', "\\."},      {'/', "\\/"},     {'<', "\\u003c"}, {'>', "\\u003e"},  {'?', "\\?"},
     {'[', "\\["},      {'\\', "\\\\"},   {']', "\\]"},     {'^', "\\^"},      {'{', "\\{"},
     {'|', "\\|"},      {'}', "\\}"}});
constexpr Table kCSS = makeTable({{'\0', "\\0"},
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

// Go's htmlReplacer: runes below 128 from the table; with badRunes false the
// noncharacters U+FDD0..U+FDEF and U+FFF0..U+FFFF, and bytes that are not UTF-8, become
// numeric references.
std::string htmlReplacer(std::string_view s, const Table& table, bool badRunes) {
  std::string out;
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
  if (written == 0) return std::string(s);
  out.append(s, written, std::string_view::npos);
  return out;
}

// Go's js.go replace: low controls, table entries, U+2028 and U+2029.
std::string jsReplace(std::string_view s, const Table& table) {
  static constexpr std::string_view kLow[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  std::string out;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::string_view repl;
    std::size_t w = 1;
    if (c < 0x20) {
      repl = kLow[c];
    } else if (c < 0x80) {
      repl = table[c];
    } else {
      char32_t r = decodeRune(s, i, w);
      if (r == 0x2028)
        repl = "\\u2028";
      else if (r == 0x2029)
        repl = "\\u2029";
    }
    if (!repl.empty()) {
      if (written == 0) out.reserve(s.size() + 16);
      out.append(s, written, i - written);
      out += repl;
      written = i + w;
    }
    i += w;
  }
  if (written == 0) return std::string(s);
  out.append(s, written, std::string_view::npos);
  return out;
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isCSSSpace(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool isSafeURL(std::string_view s) {
  auto colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view protocol = s.substr(0, colon);
    if (protocol.find('/') == std::string_view::npos) {
      auto eqFold = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
          char x = a[i];
          if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
          if (x != b[i]) return false;
        }
        return true;
      };
      if (!eqFold(protocol, "http") && !eqFold(protocol, "https") && !eqFold(protocol, "mailto"))
        return false;
    }
  }
  return true;
}

// Percent-encodes a URL (or, with norm, only what is not valid in one), lower-case hex.
bool processURLOnto(std::string_view s, bool norm, std::string& b) {
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        if (norm) continue;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        continue;
      case '%':
        if (norm && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) continue;
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        break;
    }
    b.append(s, written, i - written);
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02x", static_cast<unsigned char>(c));
    b += buf;
    written = i + 1;
  }
  b.append(s, written, std::string_view::npos);
  return written != 0;
}

std::string urlProcessor(bool norm, std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::URL) norm = true;
  std::string b;
  b.reserve(s.size() + 16);
  if (processURLOnto(s, norm, b)) return b;
  return s;
}

bool isHTMLSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}
bool isHTMLSpaceOrASCIIAlnum(unsigned char c) {
  return isHTMLSpace(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

void filterSrcsetElement(std::string_view s, std::size_t left, std::size_t right, std::string& b) {
  std::size_t start = left;
  while (start < right && isHTMLSpace(static_cast<unsigned char>(s[start]))) ++start;
  std::size_t end = right;
  for (std::size_t i = start; i < right; ++i)
    if (isHTMLSpace(static_cast<unsigned char>(s[i]))) {
      end = i;
      break;
    }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    bool metadataOk = true;
    for (std::size_t i = end; i < right; ++i)
      if (!isHTMLSpaceOrASCIIAlnum(static_cast<unsigned char>(s[i]))) {
        metadataOk = false;
        break;
      }
    if (metadataOk) {
      b.append(s.substr(left, start - left));
      processURLOnto(url, true, b);
      b.append(s.substr(end, right - end));
      return;
    }
  }
  b += "#";
  b += kFilterFailsafe;
}

// Go's QueryEscape: unreserved bytes stay, space is '+', the rest %XX upper case.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// text/template's evalArgs: a lone string as is, otherwise Sprint with missing
// values shown as "<no value>".
std::string textEvalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::String &&
      args[0].contentKind() == ContentKind::Plain)
    return args[0].asString();
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const auto& a : args) printable.push_back(a.isNil() ? Value::string("<no value>") : a);
  return sprint(printable);
}

bool isPrintNonASCII(char32_t r) {
  if (r >= 0x80 && r < 0xa0) return false;
  if (r == 0xad || r == 0x2028 || r == 0x2029 || r == 0xfeff || r == 0x061c || r == 0x180e)
    return false;
  if ((r >= 0x200b && r <= 0x200f) || (r >= 0x202a && r <= 0x202e) ||
      (r >= 0x2060 && r <= 0x206f) || (r >= 0xfff9 && r <= 0xfffb) ||
      (r >= 0xe000 && r <= 0xf8ff) || (r >= 0xfdd0 && r <= 0xfdef) || (r & 0xfffe) == 0xfffe)
    return false;
  return true;
}

void appendJSONString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      out.append(s, start, i - start);
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '"':
          out += "\\\"";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      start = i;
      continue;
    }
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    if (r == 0xFFFD && w == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      i += w;
      start = i;
      continue;
    }
    if (r == 0x2028 || r == 0x2029) {
      out.append(s, start, i - start);
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
      i += w;
      start = i;
      continue;
    }
    i += w;
  }
  out.append(s, start, std::string_view::npos);
  out += '"';
}

// ECMAScript number-to-string as Go's JSON encoder writes it: the shortest digits that
// read back to the same value at the value's own precision (a 32-bit float at 32 bits),
// padded with zeros, not the exact integer digits ("9223372036854776000" for 2^63).
bool appendJSONFloat(std::string& out, double f, bool is32, std::string& err) {
  if (std::isnan(f) || std::isinf(f)) {
    if (std::isnan(f))
      err = "json: unsupported value: NaN";
    else
      err = f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf";
    return false;
  }
  if (is32) f = static_cast<float>(f);
  double a = std::fabs(f);
  bool exp = false;
  if (a != 0) {
    if (is32) {
      auto fa = static_cast<float>(a);
      exp = fa < 1e-6f || fa >= 1e21f;
    } else {
      exp = a < 1e-6 || a >= 1e21;
    }
  }
  std::string s = strconv::formatFloat(f, exp ? 'e' : 'f', -1, is32 ? 32 : 64);
  if (exp) {
    // e-07 -> e-7
    std::size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
  }
  out += s;
  return true;
}

std::string base64(std::string_view in) {
  static constexpr char kTab[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kTab[(v >> 18) & 63];
    out += kTab[(v >> 12) & 63];
    out += kTab[(v >> 6) & 63];
    out += kTab[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += kTab[(v >> 18) & 63];
    out += kTab[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kTab[(v >> 18) & 63];
    out += kTab[(v >> 12) & 63];
    out += kTab[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

bool appendJSON(std::string& out, const Value& v, std::string& err) {
  switch (v.kind()) {
    case Kind::Nil:
      out += "null";
      return true;
    case Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return true;
    case Kind::Int:
      out += std::to_string(v.asInt());
      return true;
    case Kind::Uint:
      out += std::to_string(v.asUint());
      return true;
    case Kind::Float:
      return appendJSONFloat(out, v.asFloat(), v.bits() == 32, err);
    case Kind::String:
      appendJSONString(out, v.asString());
      return true;
    case Kind::Bytes:
      if (v.isNilCollection()) {
        out += "null";
        return true;
      }
      out += '"';
      out += base64(v.asString());
      out += '"';
      return true;
    case Kind::List: {
      if (v.isNilCollection()) {
        out += "null";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& e : v.items()) {
        if (!first) out += ',';
        first = false;
        if (!appendJSON(out, e, err)) return false;
      }
      out += ']';
      return true;
    }
    case Kind::Map: {
      if (v.isNilCollection()) {
        out += "null";
        return true;
      }
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.entries()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, k);
        out += ':';
        if (!appendJSON(out, e, err)) return false;
      }
      out += '}';
      return true;
    }
    case Kind::Record: {
      out += '{';
      bool first = true;
      for (const auto& f : v.fields()) {
        if (!first) out += ',';
        first = false;
        appendJSONString(out, f.jsonKey.empty() ? f.name : f.jsonKey);
        out += ':';
        if (!appendJSON(out, f.value, err)) return false;
      }
      out += '}';
      return true;
    }
    case Kind::Time:
      out += '"';
      appendTimeRFC3339Nano(out, v.asTime());
      out += '"';
      return true;
    case Kind::Func:
      err = "json: unsupported type: " + goTypeName(v);
      return false;
  }
  return false;
}

}  // namespace

Stringified stringify(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::String)
    return {args[0].asString(), args[0].contentKind()};
  std::vector<Value> rest;
  rest.reserve(args.size());
  for (const auto& a : args)
    if (!a.isNil()) rest.push_back(a);
  if (rest.empty()) return {std::string(), ContentKind::Plain};
  return {sprint(rest), ContentKind::Plain};
}

std::string htmlEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTML) return s;
  return htmlReplacer(s, kHTML, true);
}

std::string attrEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::HTML) return htmlReplacer(stripTags(s), kHTMLNorm, true);
  return htmlReplacer(s, kHTML, true);
}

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

std::string htmlNameFilter(std::span<const Value> args);

std::string commentEscaper(std::span<const Value>) {
  return std::string();
}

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
    if (written == 0) out.reserve(s.size() + 16);
    out.append(s, written, i - written);
    out += kCSS[c];
    written = i + 1;
    if (kCSS[c] != "\\\\" && (written == s.size() || isHex(s[written]) || isCSSSpace(s[written])))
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
        if (static_cast<unsigned char>(c) < 0x80 && isCSSNmchar(static_cast<unsigned char>(c)))
          id += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos)
    return std::string(kFilterFailsafe);
  return b;
}

std::string jsValEscaper(std::span<const Value> args) {
  std::string b;
  if (args.size() == 1) {
    const Value& a = args[0];
    if (a.kind() == Kind::String && a.contentKind() == ContentKind::JS) return a.asString();
    if (a.kind() == Kind::String && a.contentKind() == ContentKind::JSStr)
      return "\"" + a.asString() + "\"";
    std::string err;
    if (!appendJSON(b, a, err)) {
      std::string msg = err;
      for (std::size_t p; (p = msg.find("*/")) != std::string::npos;) msg.replace(p, 2, "* /");
      return " /* " + msg + " */null ";
    }
  } else {
    std::string err;
    appendJSON(b, Value::string(sprint(args)), err);
  }
  if (b.empty()) return " null ";
  std::size_t w;
  char32_t first = decodeRune(b, 0, w);
  // Last rune: step back over continuation bytes.
  std::size_t lastStart = b.size() - 1;
  while (lastStart > 0 && (static_cast<unsigned char>(b[lastStart]) & 0xC0) == 0x80) --lastStart;
  char32_t last = decodeRune(b, lastStart, w);
  bool pad = isJSIdentPart(first) || isJSIdentPart(last);
  if (!pad) return b;
  std::string out;
  out.reserve(b.size() + 2);
  out += ' ';
  out += b;
  out += ' ';
  return out;
}

std::string jsStrEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::JSStr) return jsReplace(s, kJSStrNorm);
  return jsReplace(s, kJSStr);
}

std::string jsRegexpEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  (void)k;
  std::string r = jsReplace(s, kJSRegexp);
  if (r.empty()) return "(?:)";
  return r;
}

std::string jsTmplLitEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  (void)k;
  return jsReplace(s, kJSBqStr);
}

std::string urlFilter(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::URL) return s;
  if (!isSafeURL(s)) return "#" + std::string(kFilterFailsafe);
  return s;
}

std::string urlEscaper(std::span<const Value> args) {
  return urlProcessor(false, args);
}
std::string urlNormalizer(std::span<const Value> args) {
  return urlProcessor(true, args);
}

std::string srcsetEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::Srcset) return s;
  if (k == ContentKind::URL) {
    std::string b;
    if (!processURLOnto(s, true, b)) b = s;
    std::string out;
    for (char c : b) {
      if (c == ',')
        out += "%2c";
      else
        out += c;
    }
    return out;
  }
  std::string b;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      filterSrcsetElement(s, written, i, b);
      b += ',';
      written = i + 1;
    }
  }
  filterSrcsetElement(s, written, s.size(), b);
  return b;
}

std::string evalArgs(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::String &&
      args[0].contentKind() == ContentKind::Plain)
    return args[0].asString();
  return sprint(args);
}

std::string builtinHTML(std::span<const Value> args) {
  std::string s = textEvalArgs(args);
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\0':
        out += "\xEF\xBF\xBD";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string builtinJS(std::span<const Value> args) {
  std::string s = textEvalArgs(args);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    if (r == 0xFFFD || isPrintNonASCII(r)) {
      out.append(s, i, w);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    }
    i += w;
  }
  return out;
}

std::string builtinURLQuery(std::span<const Value> args) {
  return queryEscape(textEvalArgs(args));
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
    if (s.size() < 2) break;
    if (isHex(s[1])) {
      std::size_t j = 2;
      while (j < s.size() && j < 7 && isHex(s[j])) ++j;
      char32_t r = 0;
      for (std::size_t k = 1; k < j; ++k) {
        char c = s[k];
        r = (r << 4) | static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (r > 0x10FFFF) {
        r /= 16;
        --j;
      }
      appendRune(b, r);
      s.remove_prefix(j);
      // Skip one white space (or CRLF) after a hex escape.
      if (!s.empty()) {
        if (s[0] == '\t' || s[0] == '\n' || s[0] == '\f' || s[0] == ' ') {
          s.remove_prefix(1);
        } else if (s[0] == '\r') {
          s.remove_prefix(s.size() >= 2 && s[1] == '\n' ? 2 : 1);
        }
      }
    } else {
      std::size_t w;
      decodeRune(s, 1, w);
      b.append(s.substr(1, w));
      s.remove_prefix(1 + w);
    }
  }
  return b;
}

bool isCSSNmchar(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '-' ||
         r == '_' || (r >= 0x80 && r <= 0xd7ff) || (r >= 0xe000 && r <= 0xfffd) ||
         (r >= 0x10000 && r <= 0x10ffff);
}

bool isJSIdentPart(char32_t r) {
  return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' ||
         (r >= 'a' && r <= 'z');
}

bool marshalJSON(const Value& v, std::string& out, std::string& err) {
  return appendJSON(out, v, err);
}

std::string goTypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return "<nil>";
    case Kind::Bool:
      return "bool";
    case Kind::Int:
      return v.bits() == 0 ? "int" : "int" + std::to_string(v.bits());
    case Kind::Uint:
      return v.bits() == 0 ? "uint" : "uint" + std::to_string(v.bits());
    case Kind::Float:
      return v.bits() == 32 ? "float32" : "float64";
    case Kind::String:
      switch (v.contentKind()) {
        case ContentKind::Plain:
          return "string";
        case ContentKind::HTML:
          return "template.HTML";
        case ContentKind::HTMLAttr:
          return "template.HTMLAttr";
        case ContentKind::JS:
          return "template.JS";
        case ContentKind::JSStr:
          return "template.JSStr";
        case ContentKind::CSS:
          return "template.CSS";
        case ContentKind::URL:
          return "template.URL";
        case ContentKind::Srcset:
          return "template.Srcset";
      }
      return "string";
    case Kind::Bytes:
      return "[]uint8";
    case Kind::List:
    case Kind::Map:
    case Kind::Record:
      return v.typeName();
    case Kind::Time:
      return "time.Time";
    case Kind::Func: {
      const Function& f = v.asFunc();
      std::string s = "func(";
      for (std::size_t i = 0; i < f.params.size(); ++i) {
        if (i > 0) s += ", ";
        s += f.params[i] == ParamType::Any       ? "interface {}"
             : f.params[i] == ParamType::Bool    ? "bool"
             : f.params[i] == ParamType::Int     ? "int"
             : f.params[i] == ParamType::Int64   ? "int64"
             : f.params[i] == ParamType::Float64 ? "float64"
                                                 : "string";
      }
      if (f.variadic) s += f.params.empty() ? "..." : ", ...";
      s += ") (interface {}, error)";
      return s;
    }
  }
  return "?";
}

}  // namespace tmpl::esc
