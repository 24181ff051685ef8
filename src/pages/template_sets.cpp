#include "pages/template_sets.hpp"

#include "pages/portal.hpp"
#include "pages/routes.hpp"

namespace pages {

std::vector<std::string> templateFiles(const PageSet& page, std::string_view portal) {
  std::vector<std::string> files{"static/_base.html"};
  std::string theme = !portal.empty()     ? themePath(portal)
                      : page.visitorTheme ? themePath("default")
                                          : std::string();
  if (!theme.empty() && page.theme == Theme::BeforePage) files.push_back(theme);
  files.emplace_back(page.file);
  if (!theme.empty() && page.theme == Theme::AfterPage) files.push_back(theme);
  return files;
}

std::vector<std::pair<std::string, std::vector<std::string>>> everyTemplateSet(
    const std::vector<std::string>& portals, bool errorPages) {
  using For = Templates::For;
  std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  for (const Route& route : routes()) {
    const Templates& t = route.templates;
    if (t.shownTo == For::Visitor || t.shownTo == For::Both)
      sets.emplace_back(std::string(t.set.name), templateFiles(t.set, {}));
  }
  for (const auto& portal : portals)
    for (const Route& route : routes()) {
      const Templates& t = route.templates;
      if (t.shownTo == For::EachPortal || t.shownTo == For::Both)
        sets.emplace_back(std::string(t.set.name) + " for portal " + portal,
                          templateFiles(t.set, portal));
    }
  if (errorPages) {
    sets.emplace_back(std::string(kErrorPage.name), templateFiles(kErrorPage, {}));
    for (const auto& portal : portals)
      sets.emplace_back(std::string(kErrorPage.name) + " for portal " + portal,
                        templateFiles(kErrorPage, portal));
  }
  return sets;
}

}  // namespace pages
