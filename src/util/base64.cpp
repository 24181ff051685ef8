/*
 * Converts between bytes and Base64 with one loop for each direction, shared by both alphabets.
 * The public functions choose the alphabet and the padding rule; decodeBase64 strips its padding
 * first, so decodeUnpadded handles a single form. Decoding looks characters up in tables built at
 * compile time.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace util {
namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kURL =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using Table = std::array<std::int8_t, 256>;

// Inverts an alphabet: a character's byte indexes its 6-bit value, and -1 marks all bytes outside
// it, "=" included.
constexpr Table makeTable(std::string_view alphabet) {
  Table t{};
  for (auto& v : t) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr Table kStdTable = makeTable(kStd);
constexpr Table kURLTable = makeTable(kURL);

std::string encode(std::string_view in, std::string_view alphabet, bool pad) {
  const std::size_t full = in.size() / 3;
  const std::size_t rest = in.size() % 3;
  // Five bytes are one full group and a rest of 2: 8 characters padded, 7 unpadded. Filling with
  // "=" up front means the padding needs no later write.
  std::string out(full * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '=');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  char* o = out.data();
  for (std::size_t g = 0; g < full; ++g, p += 3, o += 4) {
    std::uint32_t v = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
    o[0] = alphabet[v >> 18 & 63];
    o[1] = alphabet[v >> 12 & 63];
    o[2] = alphabet[v >> 6 & 63];
    o[3] = alphabet[v & 63];
  }
  if (rest != 0) {
    std::uint32_t v = std::uint32_t{p[0]} << 16 | (rest == 2 ? std::uint32_t{p[1]} << 8 : 0);
    o[0] = alphabet[v >> 18 & 63];
    o[1] = alphabet[v >> 12 & 63];
    if (rest == 2) o[2] = alphabet[v >> 6 & 63];
  }
  return out;
}

// Decodes unpadded text; a final group of 2 or 3 characters must carry zero spare bits
// so that every byte string has exactly one accepted encoding.
std::optional<std::string> decodeUnpadded(std::string_view in, const Table& table) {
  // A lone last character holds 6 bits, too few for a byte.
  if (in.size() % 4 == 1) return std::nullopt;
  std::string out(in.size() * 3 / 4, '\0');
  char* o = out.data();
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    // The mask drops bits already written out; at most 6 are still waiting when a character
    // arrives.
    acc = (acc << 6 | static_cast<std::uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      *o++ = static_cast<char>(acc >> bits & 0xFF);
    }
  }
  // "QQ" gives 16 << 6 | 16 = 1040: byte 65 ("A") and four zero bits left over. "QR" gives 1041,
  // whose last bit is set, so it is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string encodeBase64(std::string_view bytes) {
  return encode(bytes, kStd, true);
}

std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Only the last two characters can count as padding; an "=" further in reaches the table and
  // fails.
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  return decodeUnpadded(text.substr(0, text.size() - padding), kStdTable);
}

std::string encodeBase64URL(std::string_view bytes) {
  return encode(bytes, kURL, false);
}

std::optional<std::string> decodeBase64URL(std::string_view text) {
  return decodeUnpadded(text, kURLTable);
}

}  // namespace util
