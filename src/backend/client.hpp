// The backend client: one HTTPS GET per operation, JSON reply decoded into APIResponse.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "backend/records.hpp"

namespace backend {

// The parameter set of one operation ("mode", "submode", ...).
using Params = std::map<std::string, std::string>;

// The request address (with user information) for an operation of a portal.
// The error of the original interface is always empty, so only the address is returned.
std::string getAPIURL(std::string_view portal, std::string_view username,
                      std::string_view password, const Params& params);

// The address (or any text quoting it) with the password and the values of "passwd",
// "ccnum", "cccvv", "ccexpmth", "ccexpyr" and "plenxcard" replaced by "***".
std::string maskURL(std::string_view url);

// Performs the operation. On failure the error holds one of the four error texts; the
// record is empty except after a partial JSON decode.
std::pair<APIResponse, std::optional<std::string>> sendAPIRequest(std::string_view portal,
                                                                  std::string_view username,
                                                                  std::string_view password,
                                                                  const Params& params);

}  // namespace backend
