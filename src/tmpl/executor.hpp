// Executes a parsed (and escaped) tree of a template set against a data value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tmpl/ast.hpp"
#include "tmpl/template_set.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

// Deepest nesting of {{template}} calls; Go allows 100000, our threads' stacks less.
inline constexpr int kMaxExecDepth = 10000;
// Stack a single execution may use for nested calls before it stops with the same error;
// it only binds in builds with large frames (sanitizers).
inline constexpr std::uintptr_t kMaxExecStackBytes = 2u << 20;

// Errors read as Go's: "template: NAME:LINE:COL: executing "T" at <NODE>: message".
std::expected<void, std::string> executeTree(const TemplateSet& set, const ast::Tree& tree,
                                             std::string& out, const Value& data);

}  // namespace tmpl
