// The rendering step every page shares, and the template function table.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "http/message.hpp"
#include "tmpl/value.hpp"
#include "view/page.hpp"
#include "view/template_cache.hpp"

namespace view {

// The URL of a static file for `asset "css/portal.css"`, with its version; an error
// for a path that names no static file tree.
using AssetResolver = std::function<std::expected<std::string, std::string>(std::string_view)>;

// The template functions under their template names. Without a resolver, `asset`
// answers the plain URL, /static/ and the path (previews, checks).
tmpl::FuncMap templateFuncs(AssetResolver asset = nullptr);

// Renders pages from the template files under one directory, with the template
// functions. Parsed sets are kept between requests and checked for changes on each
// (TemplateCache). One per application; safe to share between threads.
class Renderer {
 public:
  // baseDir is joined to each page's paths by plain concatenation, as configured.
  explicit Renderer(std::string baseDir, tmpl::FuncMap funcs = templateFuncs());

  // Parses baseDir + each path in order into a set named "_base.html" (or takes it from
  // the cache while its files are unchanged), executes it with the page and answers 200
  // (sniffed type). A set that cannot be built abandons the request; an execution error
  // answers 500 with the engine's text. Either is logged as an error and counted.
  void render(http::ResponseWriter& w, std::span<const std::string> paths,
              const Page& page) const;
  // Reads, parses and escapes the set as render does, without executing it: the error a
  // request for this page would meet before any data is involved.
  std::expected<void, std::string> checkTemplates(std::span<const std::string> paths) const;

  // With ErrorPages on, a set that cannot be built is answered with a fixed 500 page
  // instead of a closed connection.
  void setErrorPages(bool on) { errorPages_ = on; }

  const tmpl::FuncMap& funcs() const { return funcs_; }
  const TemplateCache& cache() const { return cache_; }

 private:
  std::vector<std::string> files(std::span<const std::string> paths) const;

  std::string baseDir_;
  tmpl::FuncMap funcs_;
  mutable TemplateCache cache_;
  bool errorPages_ = false;
};

}  // namespace view
