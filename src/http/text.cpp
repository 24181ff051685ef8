/*
 * Converts dates and paths between wire and in-memory form and escapes text for HTML; the
 * functions share no state, and input that cannot be parsed comes back as nullopt.
 */
#include "http/text.hpp"

#include <array>
#include <boost/url/pct_string_view.hpp>
#include <cstring>

namespace http {

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string formatHttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

std::optional<std::time_t> parseHttpDate(std::string_view s) {
  // strptime follows the C locale here; the process never changes LC_TIME.
  static constexpr std::array formats = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                         "%a %b %e %H:%M:%S %Y"};
  std::string text(s);
  // Each form starts from a zeroed tm, so fields filled by a failed attempt cannot leak into the
  // next.
  for (const char* f : formats) {
    std::tm tm{};
    const char* end = strptime(text.c_str(), f, &tm);
    // Reaching the terminator means no text is left over; timegm reads the fields as UTC, whatever
    // the local time zone.
    if (end != nullptr && *end == '\0') return timegm(&tm);
  }
  return std::nullopt;
}

std::optional<std::string> unescapePath(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return std::nullopt;
  return pct->decode();
}

std::string escapePath(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that a byte above 127 shifts to an index within hex: 0xC3 becomes "%C3".
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::strchr("-_.~$&+,/:;=@", c) != nullptr;
    // strchr also finds the terminating NUL, so a zero byte looks plain until this test sends it
    // to "%00".
    if (plain && c != 0) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // One pass over the input, so the & of an entity just written is not escaped again.
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace http
