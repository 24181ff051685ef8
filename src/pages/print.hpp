// One value through Go's fmt verbs, for the log lines that print replies and update sets.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tmpl/printf.hpp"
#include "tmpl/value.hpp"

namespace pages {

inline std::string printValue(std::string_view format, tmpl::Value v) {
  std::array<tmpl::Value, 1> args{std::move(v)};
  return tmpl::sprintf(format, args);
}

}  // namespace pages
