/*
 * Writes bytes as hexadecimal text; both encodeHex overloads end in appendHex, which does one
 * byte.
 */
#include "util/hex.hpp"

namespace util {

void appendHex(std::string& out, unsigned char byte) {
  static constexpr char digits[] = "0123456789abcdef";
  // High half first: 0xAF gives "a", then "f".
  out.push_back(digits[byte >> 4]);
  out.push_back(digits[byte & 15]);
}

std::string encodeHex(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) appendHex(out, b);
  return out;
}

std::string encodeHex(std::string_view bytes) {
  // Viewed as unsigned, bytes from 0x80 up stay positive as digit indexes.
  return encodeHex(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

}  // namespace util
