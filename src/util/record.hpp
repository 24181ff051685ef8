// One description per record: its Go type name and its members in order, each with its
// name and where it lives. JSON decoding, template values and the sample-data reader all
// walk it, so a new field is one line in its struct and one in its description.
// (Boost.Describe would do, but stops at 52 members; the backend's reply has more.)
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "util/ascii.hpp"

namespace util {

template <class R, class T>
struct Member {
  using Type = T;
  std::string_view name;
  T R::*pointer;
};
template <class R, class T>
constexpr Member<R, T> member(std::string_view name, T R::*pointer) {
  return {name, pointer};
}

// Specialised once per record:
//   static constexpr std::string_view name;  the Go type name ("Transaction")
//   static constexpr bool wireKeys;          JSON keys are the lower-case member names
//   static constexpr auto members;           a tuple of member(...), in order
template <class R>
struct Description;

template <class R>
concept Record = requires { Description<R>::members; };

template <Record R>
constexpr std::size_t memberCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Description<R>::members)>>;
}

// Calls f(member, index) for each member in order.
template <Record R, class F>
void forEachMember(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(Description<R>::members), I), ...);
  }(std::make_index_sequence<memberCount<R>()>{});
}

// Calls f(member) for the member at index (no call when out of range).
template <Record R, class F>
void visitMember(std::size_t index, F&& f) {
  forEachMember<R>([&](const auto& m, std::size_t i) {
    if (i == index) f(m);
  });
}

template <Record R>
constexpr std::string_view recordName() {
  return Description<R>::name;
}

// Each member's name and its key ("" for a record without wire keys), built once.
struct MemberNames {
  std::string name;
  std::string key;
};
template <Record R>
const std::array<MemberNames, memberCount<R>()>& memberNames() {
  static const auto names = [] {
    std::array<MemberNames, memberCount<R>()> out;
    forEachMember<R>([&](const auto& m, std::size_t i) {
      out[i].name = std::string(m.name);
      if constexpr (Description<R>::wireKeys) out[i].key = toLowerASCII(m.name);
    });
    return out;
  }();
  return names;
}

}  // namespace util

// One member of the record R being described: its name and its pointer.
#define PORTAL_MEMBER(R, m) ::util::member(#m, &R::m)
