/*
 * Decodes the text parts of a backend request: target, query string and Basic credentials. It also
 * produces a form of the query fit for the log. The functions keep no state and return copies, so
 * results do not depend on the lifetime of the input. parseQuery and maskQuery split the raw text
 * first and decode each part afterwards, which keeps an encoded & or = inside its value.
 */
#include "request.hpp"

#include <array>
#include <cctype>

namespace demo {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Both hex digits must be present and valid; otherwise the percent sign is kept as it is. Thus
// a%20b gives "a b", while 100% and %4 stay unchanged.
std::string decodeComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Collects six bits per character and emits a byte whenever eight are available: YTpi gives a:b.
// Old bits shifted out of the buffer have already been emitted. Padding is optional, and YQ gives
// a, its four spare bits being dropped.
std::optional<std::string> decodeBase64(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64Value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  if (bits >= 6) return std::nullopt;  // a single leftover character is no valid group
  return out;
}

constexpr std::array kSecretKeys{"passwd", "ccnum", "cccvv", "ccexpmth", "ccexpyr", "plenxcard"};

}  // namespace

// Splits at the first question mark, which belongs to neither part; without one the query is
// empty.
std::pair<std::string, std::string> splitTarget(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {std::string(target), {}};
  return {std::string(target.substr(0, q)), std::string(target.substr(q + 1))};
}

// On a repeated key emplace keeps the first value: a=1&a=2 gives 1. A key without = maps to an
// empty string, and a=b=c gives b=c.
std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string key = decodeComponent(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : decodeComponent(pair.substr(eq + 1));
    out.emplace(std::move(key), std::move(value));
  }
  return out;
}

// The scheme is matched without regard to case. Only the first colon separates, so a password may
// contain more of them.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(std::string_view header) {
  constexpr std::string_view kScheme = "basic ";
  if (header.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(header[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view token = header.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  auto decoded = decodeBase64(token);
  if (!decoded) return std::nullopt;
  auto colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::pair{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

std::string maskQuery(std::string_view query) {
  std::string out;
  bool first = true;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (!first) out += '&';
    first = false;
    auto eq = pair.find('=');
    // The key is compared in decoded form, so cc%6Eum=1 is masked as well, yet it is printed as
    // the client spelled it.
    std::string key = decodeComponent(pair.substr(0, eq));
    bool secret = false;
    for (std::string_view k : kSecretKeys) secret = secret || key == k;
    if (secret && eq != std::string_view::npos) {
      out.append(pair.substr(0, eq));
      out += "=***";
    } else {
      out.append(pair);
    }
  }
  return out;
}

}  // namespace demo
