// The contextual escaper: computes the HTML/JS/CSS/URL context of every action of a
// template (and of the templates it calls) and adds the matching escaping functions
// to its pipeline. Templates called in a non-text context get a derived copy.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tmpl/template_set.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

// Escapes template `name` in place. Errors read "html/template:NAME:LINE: ...".
std::expected<void, std::string> escapeTemplate(TemplateSet& set, const FuncMap& funcs,
                                                std::string_view name);

}  // namespace tmpl
