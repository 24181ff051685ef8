/*
 * Cleans slash-separated paths in a single pass over the text, without touching the file system;
 * the request form roots its input first, so its result can't climb above "/".
 */
#include "http/path.hpp"

namespace http {

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p.front() == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out.push_back('/');
  // dotdot marks where ".." may no longer back up (after the root or leading ".."s).
  std::size_t dotdot = out.size();
  std::size_t i = rooted ? 1 : 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
    } else if (p[i] == '.' && (i + 1 == p.size() || p[i + 1] == '/')) {
      ++i;
    } else if (p[i] == '.' && p[i + 1] == '.' && (i + 2 == p.size() || p[i + 2] == '/')) {
      i += 2;
      if (out.size() > dotdot) {
        // Cuts the last segment with its slash: "/a/b" backs up to "/a", while "/a" stops at
        // dotdot and leaves "/".
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // The kept ".." becomes part of the floor, so "../.." stays whole.
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      while (i < p.size() && p[i] != '/') out.push_back(p[i++]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = cleanPath(rooted);
  // cleanPath dropped the slash; root already ends in one.
  if (rooted.back() == '/' && np != "/") np += '/';
  return np;
}

}  // namespace http
