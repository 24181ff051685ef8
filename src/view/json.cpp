#include "view/json.hpp"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "tmpl/civil_time.hpp"
#include "tmpl/printf_strconv.hpp"

namespace view {
namespace {

using tmpl::Kind;
using tmpl::Value;

constexpr std::string_view kPrefix = " ";
constexpr std::string_view kIndent = " ";

void newline(std::string& out, int depth) {
  out.push_back('\n');
  out += kPrefix;
  for (int i = 0; i < depth; ++i) out += kIndent;
}

// Go's HTML-safe string encoding: <, >, & and the JS line separators are escaped so the
// text cannot end a script element; invalid UTF-8 becomes U+FFFD.
void writeString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) {
      s.remove_prefix(1);
      switch (c) {
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    auto [r, w] = tmpl::strconv::decodeRune(s);
    if (w == 1 && r == tmpl::strconv::kRuneError) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(0, static_cast<std::size_t>(w)));
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  out.push_back('"');
}

void writeBase64(std::string& out, const std::string& b) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.push_back('"');
  std::size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    std::uint32_t n = (static_cast<unsigned char>(b[i]) << 16) |
                      (static_cast<unsigned char>(b[i + 1]) << 8) |
                      static_cast<unsigned char>(b[i + 2]);
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  if (std::size_t rest = b.size() - i; rest > 0) {
    std::uint32_t n = static_cast<unsigned char>(b[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(b[i + 1]) << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? alphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  out.push_back('"');
}

// ECMAScript number-to-string with the shortest digits at the value's own precision.
bool writeFloat(std::string& out, const Value& v) {
  double f = v.asFloat();
  int bits = v.bits() == 32 ? 32 : 64;
  if (bits == 32) f = static_cast<float>(f);
  if (std::isnan(f) || std::isinf(f)) return false;
  double a = std::fabs(f);
  char fmt = 'f';
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  if (bits == 32 && a != 0) {
    auto a32 = static_cast<float>(a);
    fmt = (a32 < 1e-6f || a32 >= 1e21f) ? 'e' : 'f';
  }
  std::string num = tmpl::strconv::formatFloat(f, fmt, -1, bits);
  if (fmt == 'e') {
    // e-07 -> e-7
    std::size_t n = num.size();
    if (n >= 4 && num[n - 4] == 'e' && num[n - 3] == '-' && num[n - 2] == '0') num.erase(n - 2, 1);
  }
  out += num;
  return true;
}

// time.Time's JSON form: RFC 3339 with nanoseconds, quoted; Go refuses years
// outside 0000-9999.
bool writeTime(std::string& out, const tmpl::Time& t) {
  std::int64_t year = tmpl::civilOf(t).year;
  if (year < 0 || year > 9999) return false;
  out.push_back('"');
  tmpl::appendTimeRFC3339Nano(out, t);
  out.push_back('"');
  return true;
}

bool writeValue(std::string& out, const Value& v, int depth) {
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
      return writeFloat(out, v);
    case Kind::String:
      writeString(out, v.asString());
      return true;
    case Kind::Bytes:
      if (v.isNilCollection())
        out += "null";
      else
        writeBase64(out, v.asString());
      return true;
    case Kind::Time:
      return writeTime(out, v.asTime());
    case Kind::Func:
      return false;
    case Kind::List: {
      if (v.isNilCollection()) {
        out += "null";
        return true;
      }
      if (v.items().empty()) {
        out += "[]";
        return true;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        if (!writeValue(out, item, depth + 1)) return false;
      }
      newline(out, depth);
      out.push_back(']');
      return true;
    }
    case Kind::Map: {
      if (v.isNilCollection()) {
        out += "null";
        return true;
      }
      if (v.entries().empty()) {
        out += "{}";
        return true;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.entries()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        writeString(out, key);
        out += ": ";
        if (!writeValue(out, item, depth + 1)) return false;
      }
      newline(out, depth);
      out.push_back('}');
      return true;
    }
    case Kind::Record: {
      if (v.fields().empty()) {
        out += "{}";
        return true;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& field : v.fields()) {
        if (!first) out.push_back(',');
        first = false;
        newline(out, depth + 1);
        writeString(out, field.jsonKey.empty() ? field.name : field.jsonKey);
        out += ": ";
        if (!writeValue(out, field.value, depth + 1)) return false;
      }
      newline(out, depth);
      out.push_back('}');
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> marshalJSON(const Value& v) {
  std::string out;
  if (!writeValue(out, v, 0)) return std::nullopt;
  return out;
}

}  // namespace view
