// The router's path handling: the request-target reader, path cleaning and routing.
// Input: a request-target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "http/message.hpp"
#include "http/path.hpp"
#include "http/router.hpp"
#include "http/server.hpp"

namespace {

// True if a whole segment between slashes is "." or "..". For "/a/.." the segments are "", "a" and
// "..", so it returns true; "/..a" does not match.
bool hasDotSegment(std::string_view p) {
  std::size_t i = 0;
  // The bound includes p.size() so that the empty segment after a trailing slash is visited too;
  // the last step sets i to size + 1 and ends the loop.
  while (i <= p.size()) {
    auto slash = p.find('/', i);
    if (slash == std::string_view::npos) slash = p.size();
    auto seg = p.substr(i, slash - i);
    if (seg == "." || seg == "..") return true;
    i = slash + 1;
  }
  return false;
}

// Built on the first call and shared by all later inputs. Each handler writes its own name as the
// body, which lets the checks below tell which pattern was chosen.
const http::Router& router() {
  static const http::Router r = [] {
    http::Router r;
    auto named = [](std::string name) {
      return [name](http::ResponseWriter& w, http::Request&) { w.write(name); };
    };
    r.handle("/", named("root"));
    r.handle("/login", named("login"));
    r.handle("/static/", named("static"));
    r.handle("/static/portal/", named("portal"));
    r.handle("/help/", named("help"));
    return r;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  std::string clean = http::cleanPath(input);
  FUZZ_CHECK(!clean.empty(), "a clean path is never empty");
  // Cleaning must reach its final form in one pass, otherwise a path could change again when a
  // later step cleans it.
  FUZZ_CHECK(http::cleanPath(clean) == clean, "cleaning is idempotent");
  FUZZ_CHECK(clean.find("//") == std::string::npos, "no empty segments");
  if (!input.empty() && input.front() == '/') {
    FUZZ_CHECK(clean.front() == '/', "a rooted path stays rooted");
    FUZZ_CHECK(!hasDotSegment(clean), "no dot segments in a rooted clean path");
  }

  // Unlike cleanPath above, the rooted result is required here even when the input is empty or has
  // no leading slash.
  std::string req = http::cleanRequestPath(input);
  FUZZ_CHECK(req.front() == '/', "request paths are rooted");
  FUZZ_CHECK(!hasDotSegment(req), "request paths have no dot segments");
  FUZZ_CHECK(http::cleanRequestPath(req) == req, "request path cleaning is idempotent");

  // The server's HTTP parser hands on no target with blanks or control bytes.
  for (char c : input)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return 0;
  http::Request r;
  r.method = "GET";
  r.target = std::string(input);
  auto target = http::parseTarget(input);
  // A target the reader refuses never gets as far as the router, so there is nothing more to
  // check.
  if (!target) return 0;
  r.path = target->path;
  r.rawQuery = target->rawQuery;
  http::ResponseWriter w;
  router().serve(w, r);
  int status = w.status();
  FUZZ_CHECK(status == 200 || status == 301 || status == 400 || status == 404,
             "routing answers 200, 301, 400 or 404");
  if (status == 200) {
    // A handler is reached only with a clean path.
    FUZZ_CHECK(http::cleanRequestPath(r.path) == r.path, "handlers see clean paths");
    // The nested pattern "/static/portal/" also lies below "/static/", so one prefix test covers
    // both handlers.
    if (w.body() == "static" || w.body() == "portal")
      FUZZ_CHECK(r.path.starts_with("/static/"), "subtree handler only below its pattern");
  }
  if (status == 301) {
    std::string loc(w.header().get("Location"));
    FUZZ_CHECK(!loc.empty(), "a redirect has a Location");
    FUZZ_CHECK(loc.find_first_of("\r\n") == std::string::npos, "Location is one line");
    // Following the redirect must not redirect again (no loop).
    http::Request again;
    again.method = "GET";
    // The Location goes back through the same target reader, as a client's next request would, and
    // a fresh writer keeps the second status apart from the first.
    if (auto next = http::parseTarget(loc)) {
      again.path = next->path;
      again.rawQuery = next->rawQuery;
      http::ResponseWriter w2;
      router().serve(w2, again);
      FUZZ_CHECK(w2.status() != 301, "one redirect reaches the clean path");
    }
  }
  return 0;
}
