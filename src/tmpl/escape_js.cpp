/*
 * Writes template values into JavaScript source. jsValEscaper makes a complete expression,
 * normally through JSON, while the other three escape text that lands inside a string, regular
 * expression or template literal. Those three flatten their arguments with stringify and share
 * jsReplace, differing in the table they give it. The output avoids raw quotes and angle brackets
 * in literals, so it disturbs neither the literal nor the HTML around the script.
 */
#include "tmpl/escape_js.hpp"

#include "tmpl/escape_funcs.hpp"
#include "tmpl/json_writer.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/printf.hpp"

namespace tmpl::esc {

namespace {

constexpr ReplacementTable kJSStr = makeReplacementTable({{'\0', "\\u0000"},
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
// kJSStr without the backslash entry, for text that is already escaped: a backslash followed by n
// stays a newline escape instead of becoming a literal backslash and n.
constexpr ReplacementTable kJSStrNorm = makeReplacementTable({{'\0', "\\u0000"},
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
constexpr ReplacementTable kJSBqStr = makeReplacementTable({{'\0', "\\u0000"},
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
// Also escapes the characters with a meaning in patterns, so the value matches itself: "a.b"
// becomes a\.b and does not match "axb".
constexpr ReplacementTable kJSRegexp = makeReplacementTable(
    {{'\0', "\\u0000"}, {'\t', "\\t"},    {'\n', "\\n"},    {'\v', "\\u000b"}, {'\f', "\\f"},
     {'\r', "\\r"},     {'"', "\\u0022"}, {'$', "\\$"},     {'&', "\\u0026"},  {'\'', "\\u0027"},
     {'(', "\\("},      {')', "\\)"},     {'*', "\\*"},     {'+', "\\u002b"},  {'-', "\\-"},
     {'.', "\\."},      {'/', "\\/"},     {'<', "\\u003c"}, {'>', "\\u003e"},  {'?', "\\?"},
     {'[', "\\["},      {'\\', "\\\\"},   {']', "\\]"},     {'^', "\\^"},      {'{', "\\{"},
     {'|', "\\|"},      {'}', "\\}"}});

// Go's js.go replace: low controls, table entries, U+2028 and U+2029.
std::string jsReplace(std::string_view s, const ReplacementTable& table) {
  // Indexed by the byte value. These entries are used for bytes below 0x20 whatever table is
  // passed in, so a table's own entries for controls are not consulted.
  static constexpr std::string_view kLow[32] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  std::string out;
  // Everything before written is already in out, so unchanged runs are copied in one piece and an
  // input without replacements is returned as it came.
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
      // U+2028 and U+2029 are line terminators in JavaScript and could end a string literal in
      // older engines. Other runes leave repl empty and are copied unchanged.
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

}  // namespace

// JS content is inserted verbatim and JSStr content is only wrapped in quotes, so both must
// already be valid source. One other value is encoded as JSON; zero or several arguments are first
// printed into one string.
std::string jsValEscaper(std::span<const Value> args) {
  std::string b;
  if (args.size() == 1) {
    const Value& a = args[0];
    if (a.kind() == Kind::String && a.contentKind() == ContentKind::JS) return a.asString();
    if (a.kind() == Kind::String && a.contentKind() == ContentKind::JSStr)
      return "\"" + a.asString() + "\"";
    auto json = encodeJSON(a);
    if (!json) {
      // The reason goes into a comment the text cannot close; the space before it keeps
      // a preceding '/' from turning it into a line comment.
      std::string msg = std::move(json.error());
      // Each replacement puts a space between star and slash and creates no new pair, so the loop
      // ends.
      for (std::size_t p; (p = msg.find("*/")) != std::string::npos;) msg.replace(p, 2, "* /");
      return " /* " + msg + " */null ";
    }
    b = std::move(*json);
  } else {
    b = *encodeJSON(Value::string(sprint(args)));  // a string always encodes
  }
  // Also protects the code below, which reads the first rune and computes size() - 1.
  if (b.empty()) return " null ";
  std::size_t w;
  char32_t first = decodeRune(b, 0, w);
  // Last rune: step back over continuation bytes.
  std::size_t lastStart = b.size() - 1;
  while (lastStart > 0 && (static_cast<unsigned char>(b[lastStart]) & 0xC0) == 0x80) --lastStart;
  char32_t last = decodeRune(b, lastStart, w);
  // A value that begins or ends with an identifier character gets a space on both sides, so it
  // cannot fuse with a neighbouring word: 42 after "return" gives "return 42 ". A JSON string
  // starts and ends with a quote and needs none.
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
  // JSStr content already has its escapes, so its backslashes must not be doubled.
  if (k == ContentKind::JSStr) return jsReplace(s, kJSStrNorm);
  return jsReplace(s, kJSStr);
}

std::string jsRegexpEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  (void)k;
  // The content kind is ignored, so even JSStr text is escaped as literal pattern characters.
  std::string r = jsReplace(s, kJSRegexp);
  // An empty pattern between two slashes would read as the start of a line comment; an empty group
  // matches the same and keeps the slashes apart.
  if (r.empty()) return "(?:)";
  return r;
}

std::string jsTmplLitEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  (void)k;
  // The content kind is ignored here too, so JSStr text has its backslashes doubled.
  return jsReplace(s, kJSBqStr);
}

// Takes ASCII only; a rune outside it is not an identifier character here, although JavaScript
// allows such letters in names.
bool isJSIdentPart(char32_t r) {
  return r == '$' || (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || r == '_' ||
         (r >= 'a' && r <= 'z');
}

}  // namespace tmpl::esc
