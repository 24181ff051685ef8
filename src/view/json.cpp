#include "view/json.hpp"

#include "tmpl/json_writer.hpp"

namespace view {

std::optional<std::string> marshalJSON(const tmpl::Value& v) {
  // MarshalIndent(v, " ", " "), as the chart configuration has always been written.
  auto json = tmpl::encodeJSON(v, {.indent = true, .prefix = " ", .indentUnit = " "});
  if (!json) return std::nullopt;
  return std::move(*json);
}

}  // namespace view
