// ASCII-only case folding and classification: protocol tokens, tag names and URL
// schemes compare this way, and bytes beyond ASCII are never folded.
#pragma once

#include <string>
#include <string_view>

namespace util {

constexpr char toLowerASCII(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string toLowerASCII(std::string_view s);

// Equal ignoring the case of ASCII letters.
bool equalFold(std::string_view a, std::string_view b);

constexpr bool isAlphaASCII(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isAlnumASCII(char c) {
  return isAlphaASCII(c) || (c >= '0' && c <= '9');
}
constexpr bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace util
