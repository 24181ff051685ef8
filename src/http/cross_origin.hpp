// Refuses requests that change state when a browser says another site sent them, the
// way Go's net/http CrossOriginProtection decides: Sec-Fetch-Site first, the Origin
// header against Host for browsers that do not send it, and nothing for clients that
// send neither (they carry no ambient credentials of a visitor's browser).
#pragma once

#include <expected>
#include <optional>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

struct CrossOriginOptions {
  // Origins ("https://www.utility.example") whose pages may post to the portal.
  std::set<std::string, std::less<>> trustedOrigins;
  // Paths whose GET changes state as well; every other path is checked only for methods
  // other than GET, HEAD and OPTIONS.
  std::function<bool(std::string_view path)> actsOnGet;
};

// Whether a request may go on; the error is the reason it is refused.
std::expected<void, std::string> crossOriginCheck(const Request& r, const CrossOriginOptions& o);

// Answers a refused request with 403 and a warning in the log; it reaches no handler.
Handler protectCrossOrigin(CrossOriginOptions options, Handler next);

}  // namespace http
