// Lower-case hexadecimal, two digits a byte: identifiers, keys and escapes that must
// read the same wherever they are written.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace util {

// Appends the byte's two digits to out.
void appendHex(std::string& out, unsigned char byte);

std::string encodeHex(std::span<const unsigned char> bytes);
std::string encodeHex(std::string_view bytes);

}  // namespace util
