// Routes requests by path pattern: a pattern ending in "/" takes every path below it,
// any other pattern exactly its path, and the longest matching pattern wins.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.hpp"

namespace http {

class Router {
 public:
  // Patterns must begin with "/"; registering the same pattern twice replaces it.
  void handle(std::string pattern, Handler h);
  // Redirects (301) unclean paths and subtree patterns asked without their slash,
  // then calls the matching handler, or answers 404.
  void serve(ResponseWriter& w, Request& r) const;
  // A handler that calls serve; the router must outlive it.
  Handler handler() const;
  // The registered pattern that path falls under, or empty: a bounded name for the
  // route of any request, whatever its path.
  std::string_view patternFor(std::string_view path) const;
  // Every registered pattern, in order of registration.
  std::vector<std::string> patterns() const;

 private:
  const std::pair<std::string, Handler>* route(std::string_view path) const;
  const Handler* match(std::string_view path) const;
  bool has(std::string_view pattern) const;

  std::vector<std::pair<std::string, Handler>> routes_;
};

}  // namespace http
