// The kind of content an HTML attribute's value holds, known from its name.
#pragma once

#include <string_view>

namespace tmpl::esc {

enum class ContentType { Plain, CSS, HTML, HTMLAttr, JS, JSStr, URL, Srcset, Unsafe };

// `name` in lower case; "data-" and namespace prefixes are looked through, and unknown
// names holding "src", "uri" or "url" are URLs, "on..." scripts.
ContentType attrType(std::string_view name);

}  // namespace tmpl::esc
