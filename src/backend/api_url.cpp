#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <string>

#include "backend/client.hpp"

namespace backend {
namespace {

namespace urls = boost::urls;

// User information keeps the unreserved characters and these sub-delimiters; ":", "@",
// "/" and "?" (and everything else) are escaped so the password cannot end the field.
constexpr urls::grammar::lut_chars userinfoChars = urls::unreserved_chars + "$&+,;=";
// A path keeps the reserved characters that mean nothing special inside it; "?" and
// blanks are escaped.
constexpr urls::grammar::lut_chars pathChars = urls::unreserved_chars + "$&+,/:;=@";

std::string encodeQueryComponent(std::string_view s) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  return urls::encode(s, urls::unreserved_chars, opts);
}

}  // namespace

std::string Client::hostPathQuery(std::string_view portal, const Params& params) const {
  core::Portal p;
  if (auto it = portals_.find(portal); it != portals_.end()) p = it->second;
  std::string root = p.WebRoot.empty() ? std::string(portal) : p.WebRoot;

  Params query = params;
  query["return"] = "json";

  std::string url = p.URL;
  url += urls::encode("/" + root + "/vending2.php", pathChars);
  url += '?';
  bool first = true;
  for (const auto& [k, v] : query) {  // std::map: ascending byte order of the keys
    if (!first) url += '&';
    first = false;
    url += encodeQueryComponent(k);
    url += '=';
    url += encodeQueryComponent(v);
  }
  return url;
}

std::string Client::getAPIURL(std::string_view portal, std::string_view username,
                              std::string_view password, const Params& params) const {
  std::string url = "https://";
  url += urls::encode(username, userinfoChars);
  url += ':';
  url += urls::encode(password, userinfoChars);
  url += '@';
  url += hostPathQuery(portal, params);
  return url;
}

}  // namespace backend
