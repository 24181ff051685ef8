// Go's names of the C++ scalar types that stand for Go's, for error texts that must
// read as Go's ("cannot unmarshal string into ... of type int64").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace util {

// Maps a C++ scalar type to the name Go gives it, entirely at compile time. The concept lists the
// accepted types and guards goTypeName, so any other type is refused where it is used.
template <class T>
concept GoScalar =
    std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, std::int8_t> ||
    std::is_same_v<T, std::int16_t> || std::is_same_v<T, std::int32_t> ||
    std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint8_t> ||
    std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t> ||
    std::is_same_v<T, std::uint64_t> || std::is_same_v<T, float> || std::is_same_v<T, double>;

template <GoScalar T>
constexpr std::string_view goTypeName() {
  // The comparisons are exact, so const bool or a pointer does not match. The closing else stands
  // for double alone, because GoScalar has let nothing else through: a type added to the concept
  // needs its own branch here, or it would be reported as "float64".
  if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, std::int8_t>)
    return "int8";
  else if constexpr (std::is_same_v<T, std::int16_t>)
    return "int16";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int32";
  else if constexpr (std::is_same_v<T, std::int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, std::uint8_t>)
    return "uint8";
  else if constexpr (std::is_same_v<T, std::uint16_t>)
    return "uint16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "uint32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else
    return "float64";
}

}  // namespace util
