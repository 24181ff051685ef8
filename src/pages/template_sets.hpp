// Which template files make each page, in the order they are parsed (a later file's
// definitions replace an earlier one's). Each route's row names its page's set; the
// handlers render it and the configuration check parses every one of them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pages {

// Where the portal's theme goes in a page's set: before the page's own file (the page's
// definitions win) or after it (the theme's win).
enum class Theme { BeforePage, AfterPage };

// static/_base.html, the page's own file and the portal's theme, in the page's order.
struct PageSet {
  std::string_view name;  // "overview page", for -check's labels
  std::string_view file;  // below BaseDir: "static/overview.html"
  Theme theme = Theme::BeforePage;
  // A visitor's set wears the default portal's theme (otherwise it has none).
  bool visitorTheme = false;
};

// A visitor's error page wears the landing page's theme.
inline constexpr PageSet kErrorPage{.name = "error page",
                                    .file = "static/error.html",
                                    .theme = Theme::BeforePage,
                                    .visitorTheme = true};

// Paths relative to BaseDir. portal is the signed-in customer's portal key; empty for
// a visitor.
std::vector<std::string> templateFiles(const PageSet& page, std::string_view portal);

// Every set a request can ask for with these portal keys, as the route table names them,
// each with a label ("overview page for portal north"). With errorPages, the error
// page's sets too.
std::vector<std::pair<std::string, std::vector<std::string>>> everyTemplateSet(
    const std::vector<std::string>& portals, bool errorPages = false);

}  // namespace pages
