// A backend request as the demo service sees it, and the decoding of its parts.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace demo {

struct BackendRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string query;  // raw, still percent-encoded
  std::string host;
  std::string authorization;
  std::string requestId;  // X-Request-ID, as the portal sends it
};

// Splits a request target into path and raw query.
std::pair<std::string, std::string> splitTarget(std::string_view target);

// Form-style query decoding: "+" is a blank, %XX a byte. A repeated key keeps its first
// value. Malformed escapes are kept literally.
std::map<std::string, std::string> parseQuery(std::string_view query);

// User and password of a "Basic ..." Authorization value; nullopt when absent or malformed.
std::optional<std::pair<std::string, std::string>> parseBasicAuth(std::string_view header);

// The query with the values of password, card and voucher parameters replaced by "***",
// for log lines.
std::string maskQuery(std::string_view query);

}  // namespace demo
