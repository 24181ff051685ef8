// A small JSON reader for page data files. Numbers keep their text, so each one is
// converted at the precision of the field it fills (float32 fields read at 32 bits).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace renderpage {

struct JsonNode {
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  std::string text;  // Number: its literal; String: the decoded text
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // in document order
};

// Go's encoding/json wording for the type of a JSON value ("number", "object", ...).
std::string_view jsonTypeName(JsonNode::Type t);

// Whole-document parse; errors say what was found and where ("offset N").
std::expected<JsonNode, std::string> parseJson(std::string_view text);

}  // namespace renderpage
