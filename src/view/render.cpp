#include "view/render.hpp"

#include <vector>

#include "core/config.hpp"
#include "tmpl/template.hpp"

namespace view {

namespace {

// Reads and parses BaseDir + each path into a set named "_base.html" with funcMap.
std::expected<tmpl::Template, std::string> buildSet(std::span<const std::string> paths) {
  std::vector<std::string> files;
  files.reserve(paths.size());
  for (const auto& p : paths) files.push_back(core::cfg.BaseDir + p);
  tmpl::Template set("_base.html");
  set.funcs(funcMap);
  if (auto parsed = set.parseFiles(files); !parsed) return std::unexpected(parsed.error());
  return set;
}

}  // namespace

std::expected<void, std::string> checkTemplates(std::span<const std::string> paths) {
  auto set = buildSet(paths);
  if (!set) return std::unexpected(set.error());
  return set->escape();
}

TemplateCache& templateCache() {
  static TemplateCache cache;
  return cache;
}

void render(http::ResponseWriter& w, std::span<const std::string> paths, const Page& page) {
  // Parsed sets are kept, but every file is checked on every request: an edited
  // template shows on the next one.
  std::vector<std::string> files;
  files.reserve(paths.size());
  for (const auto& p : paths) files.push_back(core::cfg.BaseDir + p);
  auto set = templateCache().get(files, funcMap);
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
