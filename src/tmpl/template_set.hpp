// The named trees of one template set, shared by the escaper and the executor.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "tmpl/ast.hpp"

namespace tmpl {

struct TemplateSet {
  std::map<std::string, std::unique_ptr<ast::Tree>, std::less<>> trees;

  ast::Tree* find(std::string_view name) const {
    auto it = trees.find(name);
    return it == trees.end() ? nullptr : it->second.get();
  }
};

}  // namespace tmpl
