// One-time messages between pages.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"

namespace pages {

// Stores a one-time message; on failure logs "<failurePrefix><error>" at level error,
// answers 500 with the error's text and returns false.
bool storeMessage(http::ResponseWriter& w, http::Request& r, std::string_view key, std::string text,
                  std::string_view failurePrefix = "error writing to session: ");

// Takes (reads and removes) a message; a failed take reads as no message.
std::string takeMessage(http::Request& r, std::string_view key);

}  // namespace pages
