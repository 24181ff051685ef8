/*
 * Flattens template arguments into one string and escapes it for HTML text, JavaScript or a URL
 * query. The three built-ins share textEvalArgs for the flattening and then rewrite the result in
 * a single pass over its bytes or runes. stringify and evalArgs flatten too, but they treat nil
 * values and content kinds differently, so one cannot stand in for another.
 */
#include "tmpl/escape_funcs.hpp"

#include <cstdio>
#include <vector>

#include "tmpl/lexer.hpp"
#include "tmpl/printf.hpp"
#include "tmpl/unicode_print.hpp"

namespace tmpl::esc {

namespace {

// Go's QueryEscape: unreserved bytes stay, space is '+', the rest %XX upper case.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // As a signed char a byte such as 0xC3 would be negative and c >> 4 would index before kHex;
    // unsigned, it gives %C3.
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
  // A string that carries a content kind other than Plain misses this shortcut and is printed by
  // sprint like other values.
  if (args.size() == 1 && args[0].kind() == Kind::String &&
      args[0].contentKind() == ContentKind::Plain)
    return args[0].asString();
  std::vector<Value> printable;
  printable.reserve(args.size());
  for (const auto& a : args) printable.push_back(a.isNil() ? Value::string("<no value>") : a);
  return sprint(printable);
}

}  // namespace

Stringified stringify(std::span<const Value> args) {
  if (args.size() == 1 && args[0].kind() == Kind::String)
    return {args[0].asString(), args[0].contentKind()};
  // Nil arguments are dropped here, where textEvalArgs prints a placeholder for them. If nothing
  // is left the text is empty, which nospaceEscaper and htmlNameFilter answer with the failsafe.
  std::vector<Value> rest;
  rest.reserve(args.size());
  for (const auto& a : args)
    if (!a.isNil()) rest.push_back(a);
  if (rest.empty()) return {std::string(), ContentKind::Plain};
  return {sprint(rest), ContentKind::Plain};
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
      // NUL is replaced by the three UTF-8 bytes of U+FFFD, not by a character reference.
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
    // decodeRune sets w to the number of bytes it read, so i steps over the whole character.
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    if (isPrint(r)) {  // U+FFFD too, so a byte that is not UTF-8 stays as it is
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

}  // namespace tmpl::esc
