/*
 * Builds refusals for the landing page as values that are stored later by answer(), and pops
 * one-time messages out of the session for display.
 */
#include "pages/messages.hpp"

#include "session/session.hpp"

namespace pages {

Redirect backToLanding(std::string text, std::string level, std::string line) {
  return redirectWith("/", keys::loginMessage, std::move(text),
                      LogNote{std::move(level), std::move(line)});
}

std::string takeMessage(http::Request& r, std::string_view key) {
  auto text = session::of(r).popString(key);
  return text ? std::move(*text) : std::string();
}

}  // namespace pages
