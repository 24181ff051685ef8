// The two cryptographic primitives the pages need, so that page code does not see
// OpenSSL.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace util {

// Bytes from the system's cryptographic generator; nullopt when it has none to give.
std::optional<std::string> randomBytes(std::size_t count);

std::array<unsigned char, 32> sha256(std::string_view data);

}  // namespace util
