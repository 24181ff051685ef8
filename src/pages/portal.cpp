#include "pages/portal.hpp"

#include "core/config.hpp"

namespace pages {

std::string portalURL(std::string_view portal) {
  auto it = core::cfg.Portals.find(std::string(portal));
  return it == core::cfg.Portals.end() ? std::string() : it->second.URL;
}

std::string themePath(std::string_view portal) {
  return "static/portal/" + std::string(portal) + "/theme.tpl";
}

}  // namespace pages
