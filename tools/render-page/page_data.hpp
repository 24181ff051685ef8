// Page data files for previewing templates without a backend: JSON read into the typed
// view records the way Go's encoding/json fills them, or into plain values.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "tmpl/value.hpp"
#include "view/page.hpp"

namespace renderpage {

// {"LoggedIn": …, "Message": …, "PageItems": {Items fields}, "usageday": [UsageDay]}.
// Keys match field names (or the backend's JSON keys) exactly, else ignoring case;
// unknown keys are ignored; null leaves a field as it is. A wrong JSON type or a number
// that does not fit its field is an error. For the overview, "usageday" (when present)
// replaces Items.Usage and Items.Chart is always the chart of it; other pages ignore
// both.
std::expected<view::Page, std::string> readPageData(std::string_view json, std::string_view kind);

// Objects become maps, arrays lists, every number a float64, null nil.
std::expected<tmpl::Value, std::string> readGenericData(std::string_view json);

}  // namespace renderpage
