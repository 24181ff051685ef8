// Executes a parsed (and escaped) tree of a template set against a data value.
#pragma once

#include <expected>
#include <string>

#include "tmpl/ast.hpp"
#include "tmpl/template_set.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

// Deepest nesting of {{template}} calls, as Go allows. Executions deeper than the
// calling thread's stack can hold continue on threads with larger stacks.
inline constexpr int kMaxExecDepth = 100000;

// Errors read as Go's: "template: NAME:LINE:COL: executing "T" at <NODE>: message".
std::expected<void, std::string> executeTree(const TemplateSet& set, const ast::Tree& tree,
                                             std::string& out, const Value& data);

}  // namespace tmpl
