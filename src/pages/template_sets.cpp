/*
 * Maps each page to the ordered list of template files it is built from, and lists the sets for
 * given portals under readable labels. The file lists live in templateFiles alone;
 * everyTemplateSet calls it for each page and portal, so a change to a page's files reaches both.
 */
#include "pages/template_sets.hpp"

#include "pages/portal.hpp"

namespace pages {

std::vector<std::string> templateFiles(PageSet page, std::string_view portal) {
  const std::string base = "static/_base.html";
  switch (page) {
    case PageSet::Landing:
      return {base, "static/index.html", "static/portal/default/theme.tpl"};
    case PageSet::Help:
      // A visitor has no portal key to build a theme path from, so the set is just the base and
      // the page.
      if (portal.empty()) return {base, "static/help.html"};
      return {base, themePath(portal), "static/help.html"};
    case PageSet::Overview:
      // The theme comes after the page here, so its definitions win; where the page is listed
      // last, as for History, the page's win instead.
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
    case PageSet::Receipt:
      return {base, themePath(portal), "static/receipt.html"};
  }
  // Reached only for a value outside the enum. With no default label, a compiler can warn when a
  // new PageSet has no case.
  return {};
}

std::vector<std::pair<std::string, std::vector<std::string>>> everyTemplateSet(
    const std::vector<std::string>& portals, bool errorPages) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  sets.emplace_back("landing page", templateFiles(PageSet::Landing, {}));
  sets.emplace_back("help page", templateFiles(PageSet::Help, {}));
  // Landing ignores the portal and Error is added only on request, so neither is listed. Two
  // portals give 2 + 2 * 6 = 14 sets, or 17 with errorPages.
  const std::pair<PageSet, std::string_view> perPortal[] = {
      {PageSet::Help, "help page"},         {PageSet::Overview, "overview page"},
      {PageSet::History, "history page"},   {PageSet::Settings, "settings page"},
      {PageSet::Purchase, "purchase page"}, {PageSet::Receipt, "receipt page"},
  };
  for (const auto& portal : portals)
    for (const auto& [page, name] : perPortal)
      sets.emplace_back(std::string(name) + " for portal " + portal, templateFiles(page, portal));
  if (errorPages) {
    sets.emplace_back("error page", templateFiles(PageSet::Error, {}));
    for (const auto& portal : portals)
      sets.emplace_back("error page for portal " + portal, templateFiles(PageSet::Error, portal));
  }
  return sets;
}

}  // namespace pages
