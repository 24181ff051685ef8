// What the pages look up about a portal key.
#pragma once

#include <string>
#include <string_view>

namespace pages {

// The configured URL (host) of a portal key; empty when the key is not configured.
std::string portalURL(std::string_view portal);

// "static/portal/<portal>/theme.tpl", relative to BaseDir.
std::string themePath(std::string_view portal);

}  // namespace pages
