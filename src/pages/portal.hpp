// What the pages look up about a portal key.
#pragma once

#include <string>
#include <string_view>

namespace pages {

// "static/portal/<portal>/theme.tpl", relative to BaseDir.
std::string themePath(std::string_view portal);

}  // namespace pages
