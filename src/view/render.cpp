#include "view/render.hpp"

#include <vector>

#include "tmpl/template.hpp"

namespace view {

Renderer::Renderer(std::string baseDir, tmpl::FuncMap funcs)
    : baseDir_(std::move(baseDir)), funcs_(std::move(funcs)) {}

std::vector<std::string> Renderer::files(std::span<const std::string> paths) const {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const auto& p : paths) out.push_back(baseDir_ + p);
  return out;
}

std::expected<void, std::string> Renderer::checkTemplates(
    std::span<const std::string> paths) const {
  tmpl::Template set("_base.html");
  set.funcs(funcs_);
  if (auto parsed = set.parseFiles(files(paths)); !parsed) return std::unexpected(parsed.error());
  return set.escape();
}

void Renderer::render(http::ResponseWriter& w, std::span<const std::string> paths,
                      const Page& page) const {
  // Parsed sets are kept, but every file is checked on every request: an edited
  // template shows on the next one.
  auto set = cache_.get(files(paths), funcs_);
  if (!set) {
    w.abandon(set.error());
    return;
  }
  std::string body;
  if (auto done = (*set)->execute(body, toValue(page)); !done) {
    http::error(w, done.error(), 500);
    return;
  }
  // No Content-Type: the HTTP layer sniffs it from the body.
  w.writeHeader(200);
  w.write(body);
}

}  // namespace view
