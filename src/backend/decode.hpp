// Reply decoding: a JSON object into APIResponse with the backend's key matching rules
// (exact key first, then ASCII case-insensitive; unknown members ignored; null leaves a
// field alone). A member of the wrong type or out of its field's range is an error, but
// the members around it are still decoded so the caller gets the partial record.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "backend/records.hpp"

namespace backend {

// Why a reply did not decode, with what did: a reply that carries a status or an error
// code before the member that failed still tells whether the backend answered.
struct DecodeError {
  // The decoder's description ("json: cannot unmarshal ...", or the parser's message
  // for text that is not JSON).
  std::string text;
  // The members decoded around the one that failed; empty for text that is not JSON.
  APIResponse partial;
};

// A list of more than maxRecords records (0: no limit) is an error too.
std::expected<APIResponse, DecodeError> decodeAPIResponse(std::string_view body,
                                                          std::size_t maxRecords = 0);

}  // namespace backend
