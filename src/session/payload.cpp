/*
 * Converts session data to JSON text and back. The kind of a value is not recorded: bytes go out
 * as base64 strings, and decoding returns them as ordinary texts, leaving Session::getObject to
 * undo the base64 when asked.
 */
#include "session/payload.hpp"

#include <boost/json.hpp>

#include "util/base64.hpp"

namespace session {

std::string encodePayload(const Data& data, std::int64_t deadline) {
  boost::json::object values;
  values.reserve(data.size());
  for (const auto& [key, value] : data) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      values.emplace(key, *text);
    } else {
      values.emplace(key, util::encodeBase64(std::get<Bytes>(value).data));
    }
  }
  boost::json::object root;
  root.emplace("data", std::move(values));
  // The deadline travels with the data so that the next request continues the same lifetime
  // instead of starting a new one.
  root.emplace("deadline", deadline);
  return boost::json::serialize(root);
}

std::expected<Payload, std::string> decodePayload(std::string_view text) {
  boost::system::error_code ec;
  // Texts are byte strings: one with invalid UTF-8 must read back as written, or a single
  // stored message would make every later request of the visitor fail.
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  // Passing an error code makes a syntax error come back through ec rather than as an exception.
  boost::json::value root = boost::json::parse(text, ec, {}, options);
  if (ec) return std::unexpected("session payload is not valid JSON");
  const auto* object = root.if_object();
  if (object == nullptr) return std::unexpected("session payload is not a JSON object");
  const auto* data = object->if_contains("data");
  if (data == nullptr || !data->is_object()) {
    return std::unexpected("session payload has no \"data\" object");
  }
  const auto* deadline = object->if_contains("deadline");
  // A number written with a fraction or exponent parses as a double and is refused, as is one
  // beyond the signed 64-bit range.
  if (deadline == nullptr || !deadline->is_int64()) {
    return std::unexpected("session payload has no integer \"deadline\"");
  }
  Payload out;
  out.deadline = deadline->as_int64();
  for (const auto& [key, value] : data->as_object()) {
    const auto* str = value.if_string();
    // One wrong value fails the whole payload, so a caller does not get partial data.
    if (str == nullptr) return std::unexpected("session payload value is not a string");
    out.data.insert_or_assign(std::string(key), std::string(*str));
  }
  return out;
}

}  // namespace session
