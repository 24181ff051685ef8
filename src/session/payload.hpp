// The session content before encryption: {"data": {...}, "deadline": nanoseconds}.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "session/session.hpp"

namespace session {

using Data = std::map<std::string, Stored, std::less<>>;

struct Payload {
  Data data;  // after decoding every value is a text (bytes come back as base64)
  std::int64_t deadline = 0;
};

// Texts as JSON strings, bytes as standard base64 with padding.
std::string encodePayload(const Data& data, std::int64_t deadline);
// Fails unless the text is an object with a "data" object of strings and an integer
// "deadline".
std::expected<Payload, std::string> decodePayload(std::string_view text);

}  // namespace session
