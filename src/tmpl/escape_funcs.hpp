// What the escaping functions share, and the text escapers behind the html, js and
// urlquery built-ins. The functions the contextual escaper inserts into pipelines are
// declared by context: escape_html.hpp, escape_js.hpp, escape_css.hpp, escape_url.hpp.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tmpl/value.hpp"

namespace tmpl::esc {

// What a filter writes in place of a value it refuses.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Go's stringify: one string argument keeps its content kind; otherwise the non-nil
// arguments are printed with Go's Sprint and the result is plain text.
struct Stringified {
  std::string text;
  ContentKind kind;
};
Stringified stringify(std::span<const Value> args);

// html/template's evalArgs: a lone plain string as it is, otherwise the arguments
// printed with Sprint; it feeds the predefined escaper in {{html .X .Y}}.
std::string evalArgs(std::span<const Value> args);

// The html, js and urlquery built-ins of the template language.
std::string builtinHTML(std::span<const Value> args);
std::string builtinJS(std::span<const Value> args);
std::string builtinURLQuery(std::span<const Value> args);

// Replacement text of each ASCII byte; an empty entry leaves the byte as it is.
using ReplacementTable = std::array<std::string_view, 128>;

constexpr ReplacementTable makeReplacementTable(
    std::initializer_list<std::pair<char, std::string_view>> entries) {
  ReplacementTable t{};
  for (const auto& [c, s] : entries) t[static_cast<unsigned char>(c)] = s;
  return t;
}

}  // namespace tmpl::esc
