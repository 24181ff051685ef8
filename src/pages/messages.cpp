#include "pages/messages.hpp"

#include "core/log.hpp"
#include "session/session.hpp"

namespace pages {

bool storeMessage(http::ResponseWriter& w, http::Request& r, std::string_view key, std::string text,
                  std::string_view failurePrefix) {
  auto stored = session::of(r).putString(key, std::move(text));
  if (stored) return true;
  core::logHandler("error", std::string(failurePrefix) + stored.error());
  http::error(w, stored.error(), 500);
  return false;
}

std::string takeMessage(http::Request& r, std::string_view key) {
  auto text = session::of(r).popString(key);
  return text ? std::move(*text) : std::string();
}

}  // namespace pages
