/*
 * Folds byte by byte through the header's constexpr toLowerASCII, so neither function depends on
 * the locale.
 */
#include "util/ascii.hpp"

namespace util {

std::string toLowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLowerASCII(c);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  // Folding never changes the length, so unequal sizes cannot match.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (toLowerASCII(a[i]) != toLowerASCII(b[i])) return false;
  return true;
}

}  // namespace util
