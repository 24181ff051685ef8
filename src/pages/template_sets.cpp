#include "pages/template_sets.hpp"

#include "pages/portal.hpp"
#include "pages/routes.hpp"

namespace pages {

std::vector<std::string> templateFiles(PageSet page, std::string_view portal) {
  const std::string base = "static/_base.html";
  switch (page) {
    case PageSet::Landing:
      return {base, "static/index.html", "static/portal/default/theme.tpl"};
    case PageSet::Help:
      if (portal.empty()) return {base, "static/help.html"};
      return {base, themePath(portal), "static/help.html"};
    case PageSet::Overview:
      return {base, "static/overview.html", themePath(portal)};
    case PageSet::History:
      return {base, themePath(portal), "static/history.html"};
    case PageSet::Settings:
      return {base, "static/settings.html", themePath(portal)};
    case PageSet::Purchase:
      return {base, themePath(portal), "static/purchase.html"};
    case PageSet::Error:
      // A visitor's error page wears the landing page's theme.
      return {base, portal.empty() ? std::string("static/portal/default/theme.tpl") : themePath(portal),
              "static/error.html"};
  }
  return {};
}

std::string_view pageName(PageSet page) {
  switch (page) {
    case PageSet::Landing: return "landing page";
    case PageSet::Help: return "help page";
    case PageSet::Overview: return "overview page";
    case PageSet::History: return "history page";
    case PageSet::Settings: return "settings page";
    case PageSet::Purchase: return "purchase page";
    case PageSet::Error: return "error page";
  }
  return "page";
}

std::vector<std::pair<std::string, std::vector<std::string>>> everyTemplateSet(
    const std::vector<std::string>& portals, bool errorPages) {
  using For = Templates::For;
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  for (const Route& route : routes()) {
    const Templates& t = route.templates;
    if (t.shownTo == For::Visitor || t.shownTo == For::Both)
      sets.emplace_back(std::string(pageName(t.set)), templateFiles(t.set, {}));
  }
  for (const auto& portal : portals)
    for (const Route& route : routes()) {
      const Templates& t = route.templates;
      if (t.shownTo == For::EachPortal || t.shownTo == For::Both)
        sets.emplace_back(std::string(pageName(t.set)) + " for portal " + portal,
                          templateFiles(t.set, portal));
    }
  if (errorPages) {
    sets.emplace_back("error page", templateFiles(PageSet::Error, {}));
    for (const auto& portal : portals)
      sets.emplace_back("error page for portal " + portal, templateFiles(PageSet::Error, portal));
  }
  return sets;
}

}  // namespace pages
