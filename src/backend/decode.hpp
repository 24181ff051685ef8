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

// On failure the error is the decoder's description ("json: cannot unmarshal ...",
// or the parser's message for text that is not JSON); out holds what was decoded.
// A list of more than maxRecords records (0: no limit) is an error too.
std::expected<void, std::string> decodeAPIResponse(std::string_view body, APIResponse& out,
                                                   std::size_t maxRecords = 0);

}  // namespace backend
