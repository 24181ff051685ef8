// Which template files make each page, in the order they are parsed (a later file's
// definitions replace an earlier one's). The handlers render these sets, and the
// configuration check parses every one of them.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pages {

enum class PageSet { Landing, Help, Overview, History, Settings, Purchase, Error, Receipt };

// Paths relative to BaseDir. portal is the signed-in customer's portal key; empty for
// a visitor (only the help page is shown to both).
std::vector<std::string> templateFiles(PageSet page, std::string_view portal);

// Every set a request can ask for with these portal keys, each with a label
// ("overview for north").
// With errorPages, the error page's sets too.
std::vector<std::pair<std::string, std::vector<std::string>>> everyTemplateSet(
    const std::vector<std::string>& portals, bool errorPages = false);

}  // namespace pages
