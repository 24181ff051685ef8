/*
 * Turns the value a handler returns into the HTTP response. redirectWith and serverError build
 * such values without touching the response, though serverError logs at once. answer() then writes
 * whichever alternative it is given, and a Redirect carries its messages until that point, where
 * they go into the session.
 */
#include "pages/outcome.hpp"

#include "core/log.hpp"
#include "pages/page_builder.hpp"
#include "session/session.hpp"

namespace pages {
namespace {

// Merges several lambdas into one visitor, so std::visit picks the branch by the alternative's
// type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

Redirect redirectWith(std::string location, std::string_view key, std::string text,
                      std::optional<LogNote> note) {
  Redirect d(std::move(location));
  d.messages.push_back(Message{.key = key, .text = std::move(text)});
  d.note = std::move(note);
  return d;
}

PlainError serverError(std::string_view level, std::string_view prefix, std::string text) {
  core::logHandler(std::string(level), std::string(prefix) + text);
  return PlainError{.text = std::move(text), .status = 500};
}

OrAnswer<> storeMessage(http::Request& r, const Message& m) {
  auto stored = session::of(r).putString(m.key, m.text);
  if (!stored) return std::unexpected(serverError("error", m.failurePrefix, stored.error()));
  return {};
}

void answer(const Context& app, const PageSet& pageSet, http::ResponseWriter& w, http::Request& r,
            Outcome outcome) {
  std::visit(Overloaded{
                 [&](Show& s) { renderPage(app, w, pageSet, s.portal, s.page); },
                 [&](Redirect& d) {
                   for (const auto& m : d.messages) {
                     if (auto stored = storeMessage(r, m); !stored) {
                       // The error is a PlainError built by serverError, which stores nothing, so
                       // this recursion ends after one level. Messages stored earlier in the loop
                       // stay in the session.
                       answer(app, pageSet, w, r, std::move(stored.error()));
                       return;
                     }
                   }
                   if (d.note) core::logHandler(d.note->level, d.note->text);
                   // add lets a repeated name, such as a second cookie, stand beside the first,
                   // while the error branch below uses set, which replaces.
                   for (auto& [name, value] : d.headers) w.header().add(name, value);
                   http::redirect(w, r, d.location, d.status);
                 },
                 [&](PlainError& e) {
                   for (const auto& [name, value] : e.headers) w.header().set(name, value);
                   http::error(w, e.text, e.status);
                 },
                 [&](Download& f) {
                   w.header().set("Content-Type", f.contentType);
                   w.header().set("Content-Disposition", "attachment; filename=\"" + f.name + "\"");
                   w.writeHeader(200);
                   w.write(f.body);
                 },
             },
             outcome);
}

}  // namespace pages
