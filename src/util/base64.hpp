// Base64 in its two common forms: the standard alphabet with padding (the cookie's byte
// values, JSON byte sequences) and the URL-safe alphabet without padding (token fields).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace util {

std::string encodeBase64(std::string_view bytes);
// Strict: standard alphabet, length a multiple of 4, padding only at the end.
std::optional<std::string> decodeBase64(std::string_view text);

std::string encodeBase64URL(std::string_view bytes);
// Strict: URL-safe alphabet, no padding, unused trailing bits must be zero.
std::optional<std::string> decodeBase64URL(std::string_view text);

}  // namespace util
