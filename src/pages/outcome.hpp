// What a handler answers, as a value: the page, a redirect (with the one-time messages
// it stores), a plain-text error or a file. One function turns it into the response, so
// storing a message, logging and redirecting are written once.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/message.hpp"
#include "pages/template_sets.hpp"
#include "view/page.hpp"

namespace pages {

struct Context;

inline constexpr std::string_view kErrorWriting = "error writing to session: ";
inline constexpr std::string_view kFailedWriting = "failed writing to session: ";

// A one-time message for the page the redirect leads to. When it cannot be stored the
// answer is 500 with the error's text, logged at level error after failurePrefix.
struct Message {
  std::string_view key;
  std::string text;
  std::string_view failurePrefix = kErrorWriting;
};

struct LogNote {
  std::string level;
  std::string text;
};

// The route's template set (its row names it) for the portal (empty for a visitor),
// executed with page. A set that cannot be built abandons the request.
struct Show {
  std::string portal;
  view::Page page;
};

// Stores the messages in order, then writes the note (so a failed store leaves no
// line), then redirects.
struct Redirect {
  explicit Redirect(std::string to, std::vector<Message> stored = {})
      : location(std::move(to)), messages(std::move(stored)) {}
  std::string location;
  std::vector<Message> messages;
  std::optional<LogNote> note;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. the deleting cookie
  int status = 303;
};

// Status, text/plain, nosniff, and the text with a line break.
struct PlainError {
  std::string text;
  int status = 500;
  std::vector<std::pair<std::string, std::string>> headers = {};  // e.g. Retry-After
};

// A file to save, answered 200.
struct Download {
  std::string name;
  std::string contentType;
  std::string body;
};

using Outcome = std::variant<Show, Redirect, PlainError, Download>;

// The value to go on with, or the answer that ends the request.
template <class T = void>
using OrAnswer = std::expected<T, Outcome>;

// A redirect that stores one message and writes one line after it.
Redirect redirectWith(std::string location, std::string_view key, std::string text,
                      std::optional<LogNote> note = std::nullopt);
// Logs "<prefix><text>" at level and answers 500 with text.
PlainError serverError(std::string_view level, std::string_view prefix, std::string text);
// Stores a message now (for a handler that goes on to another handler's outcome).
OrAnswer<> storeMessage(http::Request& r, const Message& m);

// The one place a handler's outcome becomes the response; a Show renders pageSet.
void answer(const Context& app, const PageSet& pageSet, http::ResponseWriter& w, http::Request& r,
            Outcome outcome);

}  // namespace pages
