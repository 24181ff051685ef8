/*
 * Writes short ready-made answers: plain-text errors and redirects. Both set their headers before
 * writeHeader and write the body last. redirect first resolves its target against the request's
 * path.
 */
#include <string>

#include "http/message.hpp"
#include "http/path.hpp"
#include "http/text.hpp"

namespace http {

namespace {

std::string_view statusText(int status) {
  switch (status) {
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    default:
      return "";
  }
}

// A relative target is taken relative to the request's directory, so the Location
// sent is always an absolute path or a full URL.
std::string absoluteTarget(const Request& r, std::string_view url) {
  if (url.empty() || url.front() == '/') return std::string(url);
  auto colon = url.find(':');
  auto slash = url.find_first_of("/?#");
  // A colon before the first slash, question mark or hash marks a scheme: "mailto:x" is kept as it
  // is, while "a/b:c" is resolved as relative.
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash))
    return std::string(url);  // has a scheme
  std::string_view query;
  auto q = url.find('?');
  // The query is set aside so that cleanPath does not alter dots or slashes in it.
  if (q != std::string_view::npos) {
    query = url.substr(q);
    url = url.substr(0, q);
  }
  std::string old = r.path.empty() ? "/" : r.path;
  // With the path /shop/list, "item?id=3" joins to /shop/item, and the query is added at the end.
  std::string joined = old.substr(0, old.rfind('/') + 1) + std::string(url);
  bool trailing = joined.ends_with('/');
  std::string cleaned = cleanPath(joined);
  if (trailing && cleaned != "/") cleaned += '/';
  return cleaned + std::string(query);
}

}  // namespace

void error(ResponseWriter& w, std::string_view msg, int status) {
  // A length set earlier was meant for another body.
  w.header().del("Content-Length");
  w.header().set("Content-Type", "text/plain; charset=utf-8");
  w.header().set("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  std::string body(msg);
  body += '\n';
  w.write(body);
}

void notFound(ResponseWriter& w, Request&) {
  error(w, "404 page not found", 404);
}

void redirect(ResponseWriter& w, const Request& r, std::string_view url, int status) {
  std::string target = absoluteTarget(r, url);
  // Noted before the type is set below; otherwise the body test would see redirect's own header. A
  // handler that chose a type gets no body from here.
  bool hadType = w.header().has("Content-Type");
  w.header().set("Location", target);
  bool getOrHead = r.method == "GET" || r.method == "HEAD";
  if (!hadType && getOrHead) w.header().set("Content-Type", "text/html; charset=utf-8");
  w.writeHeader(status);
  // The body line ends with a blank line, as Go's http.Redirect writes it.
  if (!hadType && r.method == "GET" && !statusText(status).empty()) {
    w.write("<a href=\"" + htmlEscape(target) + "\">" + std::string(statusText(status)) +
            "</a>.\n\n");
  }
}

}  // namespace http
