/*
 * Keeps patterns and handlers in one list, scanned linearly for each lookup. A request passes
 * through serve, which refuses unrooted paths, redirects to the canonical spelling and only then
 * looks for a handler. Lookups hand out pointers and views into that list, so registration has to
 * be finished before requests are served.
 */
#include "http/router.hpp"

#include "http/path.hpp"
#include "http/text.hpp"

namespace http {

namespace {

void movedPermanently(ResponseWriter& w, Request& r, const std::string& path) {
  // The path is percent-decoded, so it is escaped again; the query was never decoded and goes back
  // as it came.
  std::string target = escapePath(path);
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  redirect(w, r, target, 301);
}

}  // namespace

void Router::handle(std::string pattern, Handler h) {
  for (auto& route : routes_) {
    if (route.first == pattern) {
      route.second = std::move(h);
      return;
    }
  }
  routes_.emplace_back(std::move(pattern), std::move(h));
}

bool Router::has(std::string_view pattern) const {
  for (const auto& route : routes_)
    if (route.first == pattern) return true;
  return false;
}

const std::pair<std::string, Handler>* Router::route(std::string_view path) const {
  const std::pair<std::string, Handler>* best = nullptr;
  for (const auto& r : routes_) {
    const std::string& pattern = r.first;
    bool hit = pattern.ends_with('/') ? path.starts_with(pattern) : path == pattern;
    // Two different patterns of equal length can't both match one path, so registration order
    // never decides.
    if (hit && (best == nullptr || pattern.size() > best->first.size())) best = &r;
  }
  return best;
}

const Handler* Router::match(std::string_view path) const {
  const auto* r = route(path);
  return r ? &r->second : nullptr;
}

std::string_view Router::patternFor(std::string_view path) const {
  const auto* r = route(path);
  return r ? std::string_view(r->first) : std::string_view();
}

std::vector<std::string> Router::patterns() const {
  std::vector<std::string> out;
  for (const auto& [pattern, h] : routes_) out.push_back(pattern);
  return out;
}

void Router::serve(ResponseWriter& w, Request& r) const {
  if (r.path.empty() || r.path.front() != '/') {
    w.header().set("Connection", "close");
    error(w, "400 Bad Request", 400);
    return;
  }
  std::string clean = cleanRequestPath(r.path);
  // Comes before matching, or a "/" pattern would take "/docs" when only "/docs/" is registered.
  // Testing the cleaned path lets "//docs" reach "/docs/" in one redirect.
  if (!clean.ends_with('/') && !has(clean) && has(clean + "/")) {
    movedPermanently(w, r, clean + "/");
    return;
  }
  if (clean != r.path) {
    movedPermanently(w, r, clean);
    return;
  }
  const Handler* h = match(clean);
  if (h == nullptr) {
    notFound(w, r);
    return;
  }
  (*h)(w, r);
}

Handler Router::handler() const {
  return [this](ResponseWriter& w, Request& r) { serve(w, r); };
}

}  // namespace http
