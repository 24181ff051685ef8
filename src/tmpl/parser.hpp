// The template parser: turns one text into its trees (the body and every define/block).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/ast.hpp"
#include "tmpl/value.hpp"

namespace tmpl {

// The built-in function of a name, or Builtin::None.
ast::Builtin lookupBuiltin(std::string_view name);

// Parses `text` as the body of template `name`. The first tree is the body; the others
// are the definitions in the order they were completed. Identifiers are resolved
// against `funcs` first, then the built-ins. Errors read "template: NAME:LINE: ...".
std::expected<std::vector<std::unique_ptr<ast::Tree>>, std::string> parseText(
    std::string_view name, std::shared_ptr<const std::string> text, const FuncMap& funcs);

}  // namespace tmpl
