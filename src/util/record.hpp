// One description per record: its Go type name and its members in order, each with its
// name and where it lives. JSON decoding, template values and the sample-data reader all
// walk it, so a new field is one line in its struct and one in its description.
// (Boost.Describe would do, but stops at 52 members; the backend's reply has more.)
// Boost.PFR checks every description against its struct at compile time: a member left
// out, named twice or out of order fails the build of whatever uses the record.
#pragma once

#include <boost/pfr/core.hpp>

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

namespace detail {
template <class R>
using MembersTuple = std::remove_cvref_t<decltype(Description<R>::members)>;

// Member I of the description has the type of member I of the struct (asked only when
// the counts agree).
template <class R>
consteval bool inStructOrder() {
  constexpr std::size_t n = std::tuple_size_v<MembersTuple<R>>;
  if constexpr (n != boost::pfr::tuple_size_v<R>) {
    return true;
  } else {
    return []<std::size_t... I>(std::index_sequence<I...>) {
      return (std::is_same_v<typename std::tuple_element_t<I, MembersTuple<R>>::Type,
                             boost::pfr::tuple_element_t<I, R>> &&
              ...);
    }(std::make_index_sequence<n>{});
  }
}

// No name twice: with as many entries as the struct has members, every member is there.
template <class R>
consteval bool namesDistinct() {
  return std::apply(
      [](const auto&... m) {
        std::array<std::string_view, sizeof...(m)> names{m.name...};
        for (std::size_t i = 0; i < names.size(); ++i)
          for (std::size_t j = i + 1; j < names.size(); ++j)
            if (names[i] == names[j]) return false;
        return true;
      },
      Description<R>::members);
}
}  // namespace detail

template <Record R>
constexpr std::size_t memberCount() {
  constexpr std::size_t described = std::tuple_size_v<detail::MembersTuple<R>>;
  static_assert(described == boost::pfr::tuple_size_v<R>,
                "the record's description does not list every member of its struct");
  static_assert(detail::namesDistinct<R>(), "the record's description names a member twice");
  static_assert(detail::inStructOrder<R>(),
                "the record's description lists its members out of the struct's order");
  return described;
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
