// The language a page is shown in.
#pragma once

#include <string_view>

#include "http/message.hpp"
#include "view/i18n.hpp"

namespace pages {

struct Context;

// The language of this request's pages for the portal (empty for a visitor).
view::Language pageLanguage(const Context& app, const http::Request& r, std::string_view portal);

}  // namespace pages
