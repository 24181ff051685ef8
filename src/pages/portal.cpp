/*
 * Builds the portal's theme path by joining strings, without checking the key.
 */
#include "pages/portal.hpp"

namespace pages {

std::string themePath(std::string_view portal) {
  return "static/portal/" + std::string(portal) + "/theme.tpl";
}

}  // namespace pages
