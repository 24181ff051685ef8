/*
 * Turns a Boost.JSON value into compact JSON text by appending to one output string. toJsonText
 * creates the string and write walks the value depth first, calling itself for array elements and
 * object members, so recursion goes as deep as the nesting. Strings and keys share one escaping
 * routine, and doubles have their own formatting.
 */
#include "json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace demo {
namespace {

// Bytes of 0x80 and above, such as UTF-8 sequences, are copied unchanged and not validated.
void writeString(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void writeDouble(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";  // JSON has no infinities
    return;
  }
  char buf[64];
  // Zero is tested separately because it lies below 1e-6 and would otherwise come out as 0e+00.
  // With no precision given, to_chars writes the shortest text that reads back to the same double:
  // 0.5 gives 0.5, 3.0 gives 3 and 1e21 gives 1e+21.
  double mag = std::fabs(d);
  auto fmt = (mag == 0 || (mag >= 1e-6 && mag < 1e21)) ? std::chars_format::fixed
                                                       : std::chars_format::scientific;
  auto res = std::to_chars(buf, buf + sizeof buf, d, fmt);
  out.append(buf, res.ptr);
}

void write(std::string& out, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case boost::json::kind::double_:
      writeDouble(out, v.get_double());
      break;
    case boost::json::kind::string:
      writeString(out, v.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v.get_array()) {
        if (!first) out += ',';
        first = false;
        write(out, e);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      out += '{';
      bool first = true;
      for (const auto& kv : v.get_object()) {
        if (!first) out += ',';
        first = false;
        writeString(out, kv.key());
        out += ':';
        write(out, kv.value());
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string toJsonText(const boost::json::value& v) {
  std::string out;
  write(out, v);
  return out;
}

}  // namespace demo
