// The rendering step every page shares, and the template function table.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "http/message.hpp"
#include "tmpl/value.hpp"
#include "view/page.hpp"
#include "view/template_cache.hpp"

namespace view {

// The template functions under their template names; filled once at start-up.
inline tmpl::FuncMap funcMap;
void fillFuncMap();

// The sets render uses, shared by every request of the process.
TemplateCache& templateCache();

// Parses BaseDir + each path in order into a set named "_base.html" with funcMap (or
// takes it from templateCache while its files are unchanged), executes it with the page
// and answers 200 (sniffed type). A set that cannot be built abandons the request; an
// execution error answers 500 with the engine's text.
void render(http::ResponseWriter& w, std::span<const std::string> paths, const Page& page);
// Reads, parses and escapes the set as render does, without executing it: the error a
// request for this page would meet before any data is involved.
std::expected<void, std::string> checkTemplates(std::span<const std::string> paths);

}  // namespace view
