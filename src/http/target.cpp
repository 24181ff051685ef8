#include <boost/url/parse.hpp>

#include "http/server.hpp"
#include "http/text.hpp"

namespace http {

bool parseTarget(std::string_view target, std::string& path, std::string& rawQuery) {
  std::string_view rawPath;
  if (target == "*") {
    path = "*";
    rawQuery.clear();
    return true;
  }
  if (!target.empty() && target.front() == '/') {
    auto q = target.find('?');
    rawPath = target.substr(0, q);
    rawQuery = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  } else {
    auto u = boost::urls::parse_absolute_uri(target);
    if (!u) return false;
    rawPath = u->encoded_path();
    if (rawPath.empty()) rawPath = "/";
    if (rawPath.front() != '/') return false;
    rawQuery = u->encoded_query();
  }
  auto decoded = unescapePath(rawPath);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

}  // namespace http
