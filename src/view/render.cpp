#include "view/render.hpp"

#include <vector>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"
#include "tmpl/template.hpp"

namespace view {
namespace {

// A template failure is the deployment's fault, not the visitor's: logged as an error
// with where it happened, and counted.
void templateFailed(std::string_view phase, const std::string& message) {
  const auto* request = core::currentRequest();
  std::string route = request ? request->route : "none";
  std::string portal = request ? request->portal : "";
  metrics::countTemplateError(route, portal, phase);
  core::logHandler("error", "template " + std::string(phase) + " error on route " + route +
                                " for portal " + (portal.empty() ? "(none)" : portal) + ": " +
                                core::logSafe(message));
}

// Needs no template: what a failed set is answered with when ErrorPages is on.
constexpr std::string_view kFixedErrorPage =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\">"
    "<title>Something went wrong</title></head>\n<body>\n<h1>Something went wrong</h1>\n"
    "<p>This page cannot be shown just now. Please try again in a few minutes.</p>\n"
    "</body>\n</html>\n";

}  // namespace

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
    templateFailed("parse", set.error());
    if (errorPages_) {
      w.header().set("Content-Type", "text/html; charset=utf-8");
      w.header().set("Cache-Control", "no-store");
      w.writeHeader(500);
      w.write(kFixedErrorPage);
      return;
    }
    w.abandon(set.error());
    return;
  }
  std::string body;
  if (auto done = (*set)->execute(body, toValue(page)); !done) {
    templateFailed("exec", done.error());
    http::error(w, done.error(), 500);
    return;
  }
  // No Content-Type: the HTTP layer sniffs it from the body.
  w.writeHeader(200);
  w.write(body);
}

}  // namespace view
