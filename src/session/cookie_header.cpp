/*
 * Finds one named cookie in a request's Cookie fields and returns a copy of its value. readCookie
 * cuts each field at semicolons, trims the pieces and splits name from value; parseValue then
 * unquotes and checks the value. A matching pair with an unacceptable value is passed over and the
 * search goes on.
 */
#include <string_view>

#include "session/manager.hpp"

namespace session {
namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

bool isTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
         std::string_view::npos;
}

bool isValidName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// One pair of surrounding quotes is dropped; a value with any other quote, backslash,
// semicolon or control byte is not a cookie value at all.
std::optional<std::string_view> parseValue(std::string_view raw) {
  // The size check keeps a lone quote from counting as both ends; it stays in place and the loop
  // below rejects it.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char ch : raw) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\') return std::nullopt;
  }
  return raw;
}

}  // namespace

std::optional<std::string> readCookie(const http::Headers& headers, std::string_view name) {
  for (std::string_view line : headers.values("Cookie")) {
    while (!line.empty()) {
      auto semi = line.find(';');
      std::string_view part = trim(line.substr(0, semi));
      // After the last pair the rest becomes empty, which ends the loop. "a=1; b=2" gives "a=1"
      // and leaves " b=2".
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      std::string_view key = part;
      std::string_view raw;
      // Only the first equals sign splits, so "s=ab==" yields the value "ab==".
      if (auto eq = part.find('='); eq != std::string_view::npos) {
        key = part.substr(0, eq);
        raw = part.substr(eq + 1);
      }
      if (key != name || !isValidName(key)) continue;
      if (auto value = parseValue(raw)) return std::string(*value);
    }
  }
  return std::nullopt;
}

}  // namespace session
