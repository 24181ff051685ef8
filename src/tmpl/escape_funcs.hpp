// The escaping functions that the contextual escaper inserts into pipelines, and the
// text escapers behind the html, js and urlquery built-ins.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl::esc {

inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

// Go's stringify: one string argument keeps its content kind; otherwise the non-nil
// arguments are printed with Go's Sprint and the result is plain text.
struct Stringified {
  std::string text;
  ContentKind kind;
};
Stringified stringify(std::span<const Value> args);

std::string htmlEscaper(std::span<const Value> args);
std::string attrEscaper(std::span<const Value> args);
std::string rcdataEscaper(std::span<const Value> args);
std::string nospaceEscaper(std::span<const Value> args);
std::string htmlNameFilter(std::span<const Value> args);
std::string commentEscaper(std::span<const Value> args);
std::string cssEscaper(std::span<const Value> args);
std::string cssValueFilter(std::span<const Value> args);
std::string jsValEscaper(std::span<const Value> args);
std::string jsStrEscaper(std::span<const Value> args);
std::string jsRegexpEscaper(std::span<const Value> args);
std::string jsTmplLitEscaper(std::span<const Value> args);
std::string urlFilter(std::span<const Value> args);
std::string urlEscaper(std::span<const Value> args);
std::string urlNormalizer(std::span<const Value> args);
std::string srcsetEscaper(std::span<const Value> args);
std::string evalArgs(std::span<const Value> args);

// The html, js and urlquery built-ins of the template language.
std::string builtinHTML(std::span<const Value> args);
std::string builtinJS(std::span<const Value> args);
std::string builtinURLQuery(std::span<const Value> args);

// Pieces the transition functions share.
std::string decodeCSS(std::string_view s);
bool isCSSNmchar(char32_t r);
bool isJSIdentPart(char32_t r);
std::string stripTags(std::string_view html);
std::string htmlUnescape(std::string_view s);

// JSON text of a value as Go's encoding/json writes it; false when it cannot be encoded
// (the reason is in `err`).
bool marshalJSON(const Value& v, std::string& out, std::string& err);

// Go's spelling of a value's type, for error messages.
std::string goTypeName(const Value& v);

}  // namespace tmpl::esc
