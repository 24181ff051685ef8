// Template sets in Go's text/template language with html/template's contextual
// escaping. A set is built from files (each a template named after its base name),
// escaped once before its first execution, and executed into a string.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace tmpl {

namespace ast {
struct Tree;
}

class Template {
 public:
  // `name` is the principal template (for pages "_base.html").
  explicit Template(std::string name);
  ~Template();
  Template(Template&&) noexcept;
  Template& operator=(Template&&) noexcept;

  // Registers functions; must come before parsing (as in Go).
  Template& funcs(const FuncMap& fm);

  // Reads and parses the files in order; each file becomes the template named after its
  // base name, and its definitions replace earlier ones of the same name. Errors name
  // the file (or template) and line.
  std::expected<void, std::string> parseFiles(std::span<const std::string> paths);
  // Parses text as the body of the template `name` (plus its definitions).
  std::expected<void, std::string> parse(std::string_view name, std::string_view text);

  // Executes the principal template with `data`, appending to `out`. On error `out`
  // may hold partial output, which the caller must discard.
  std::expected<void, std::string> execute(std::string& out, const Value& data);
  std::expected<void, std::string> executeTemplate(std::string& out, std::string_view name,
                                                   const Value& data);
  // Escapes the principal template as its first execution would, without running it:
  // reports the error that execution would report for the set's shape. After it
  // succeeds, executions of the principal template only read the set, so several
  // threads may execute it at once.
  std::expected<void, std::string> escape();

 private:
  std::expected<ast::Tree*, std::string> escapeTree(std::string_view name);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tmpl
