/*
 * Splits a request target into a decoded path and a raw query, for the "*", origin and absolute
 * forms.
 */
#include <boost/url/parse.hpp>

#include "http/server.hpp"
#include "http/text.hpp"

namespace http {

std::expected<Target, std::string> parseTarget(std::string_view target) {
  auto malformed = [] { return std::unexpected(std::string("malformed request target")); };
  Target t;
  std::string_view rawPath;
  if (target == "*") {
    t.path = "*";
    return t;
  }
  if (!target.empty() && target.front() == '/') {
    auto q = target.find('?');
    rawPath = target.substr(0, q);
    t.rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  } else {
    auto u = boost::urls::parse_absolute_uri(target);
    if (!u) return malformed();
    rawPath = u->encoded_path();
    if (rawPath.empty()) rawPath = "/";
    // Refuses URIs with a rootless path, such as "mailto:x".
    if (rawPath.front() != '/') return malformed();
    t.rawQuery = u->encoded_query();
  }
  // Decoded only after the query is split off, so an escaped question mark stays in the path:
  // "/a%3Fb?c" gives path "/a?b" and query "c".
  auto decoded = unescapePath(rawPath);
  if (!decoded) return malformed();
  t.path = std::move(*decoded);
  return t;
}

}  // namespace http
