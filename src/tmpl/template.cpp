/*
 * Keeps a set of named templates, escapes each requested one on its first use and runs it into a
 * string. Text enters through parse, directly or from parseFiles, and its trees are stored by name
 * in Impl. Execution goes through escapeTree, which remembers successes and failures by name, and
 * then hands the tree to executeTree. Functions are registered first and parsing comes next,
 * because the first attempt to escape or execute a template that is looked up closes the set to
 * further parsing.
 */
#include "tmpl/template.hpp"

#include <fstream>
#include <set>
#include <sstream>

#include "tmpl/escaper.hpp"
#include "tmpl/executor.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/parser.hpp"
#include "tmpl/template_set.hpp"

namespace tmpl {

struct Template::Impl {
  std::string name;
  FuncMap funcs;
  TemplateSet set;
  // Failures are kept by template name, so a later attempt reports the same error without running
  // the escaper again on trees it may have partly changed.
  std::map<std::string, std::string, std::less<>> escapeErrors;
  std::set<std::string, std::less<>> escaped;
  // Set even when execution fails, and from then on parse refuses new text.
  bool executed = false;
};

Template::Template(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
}
// Defined here because unique_ptr needs the complete Impl to destroy it. A moved-from Template has
// a null impl_ and must be assigned again before other use.
Template::~Template() = default;
Template::Template(Template&&) noexcept = default;
Template& Template::operator=(Template&&) noexcept = default;

Template& Template::funcs(const FuncMap& fm) {
  for (const auto& [k, v] : fm) impl_->funcs.insert_or_assign(k, v);
  return *this;
}

namespace {

// "pages/_base.html" gives "_base.html"; a path ending in a slash gives ".".
std::string baseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return base.empty() ? std::string(".") : base;
}

}  // namespace

std::expected<void, std::string> Template::parseFiles(std::span<const std::string> paths) {
  if (paths.empty()) return std::unexpected("html/template: no files named in call to ParseFiles");
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected("open " + path + ": no such file or directory");
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected("read " + path + ": input/output error");
    // The first failure ends the loop, and templates from files already parsed stay in the set.
    auto r = parse(baseName(path), ss.str());
    if (!r) return r;
  }
  return {};
}

std::expected<void, std::string> Template::parse(std::string_view name, std::string_view text) {
  if (impl_->executed) return std::unexpected("html/template: cannot Parse after Execute");
  auto shared = std::make_shared<const std::string>(text);
  auto trees = parseText(name, std::move(shared), impl_->funcs);
  if (!trees) return std::unexpected(trees.error());
  for (auto& t : *trees) {
    auto it = impl_->set.trees.find(t->name);
    // A definition that is only white space does not replace an earlier body.
    if (it != impl_->set.trees.end() && ast::isEmptyTree(t->root.get()) && it->second &&
        it->second->root)
      continue;
    // std::move is just a cast here, so t->name can still be read for the key; ownership passes at
    // the assignment.
    impl_->set.trees[t->name] = std::move(t);
  }
  return {};
}

std::expected<void, std::string> Template::execute(std::string& out, const Value& data) {
  if (impl_->set.find(impl_->name) == nullptr) {
    impl_->executed = true;
    return std::unexpected("template: " + goQuote(impl_->name) +
                           " is an incomplete or empty template");
  }
  return executeTemplate(out, impl_->name, data);
}

std::expected<ast::Tree*, std::string> Template::escapeTree(std::string_view name) {
  // Once escaped, a set is only read: concurrent executions share it safely.
  if (!impl_->executed) impl_->executed = true;
  if (auto it = impl_->escapeErrors.find(name); it != impl_->escapeErrors.end())
    return std::unexpected(it->second);
  ast::Tree* tree = impl_->set.find(name);
  if (tree == nullptr) return std::unexpected("html/template: " + goQuote(name) + " is undefined");
  if (!impl_->escaped.contains(name)) {
    auto r = escapeTemplate(impl_->set, impl_->funcs, name);
    if (!r) {
      impl_->escapeErrors.emplace(std::string(name), r.error());
      return std::unexpected(r.error());
    }
    impl_->escaped.emplace(name);
    // Looked up again because escapeTemplate works on the whole set, so the pointer taken before
    // the call is not relied on.
    tree = impl_->set.find(name);
  }
  return tree;
}

std::expected<void, std::string> Template::escape() {
  // Returning before escapeTree leaves `executed` unset, so unlike execute, this failure still
  // allows parsing.
  if (impl_->set.find(impl_->name) == nullptr)
    return std::unexpected("template: " + goQuote(impl_->name) +
                           " is an incomplete or empty template");
  auto tree = escapeTree(impl_->name);
  if (!tree) return std::unexpected(tree.error());
  return {};
}

std::expected<void, std::string> Template::executeTemplate(std::string& out, std::string_view name,
                                                           const Value& data) {
  // Each name is escaped on its own first use, so the first run of another template in the set
  // still writes to the shared state.
  auto tree = escapeTree(name);
  if (!tree) return std::unexpected(tree.error());
  return executeTree(impl_->set, **tree, out, data);
}

}  // namespace tmpl
