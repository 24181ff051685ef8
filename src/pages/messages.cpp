#include "pages/messages.hpp"

#include "session/session.hpp"

namespace pages {

std::string takeMessage(http::Request& r, std::string_view key) {
  auto text = session::of(r).popString(key);
  return text ? std::move(*text) : std::string();
}

}  // namespace pages
