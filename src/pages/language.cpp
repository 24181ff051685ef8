/*
 * Chooses each request's language and lets the customer change it. withLanguage finds the portal's
 * languages, negotiates one from the session's choice and the Accept-Language header, and keeps
 * both the result and the list in scope while the inner handler runs. pageLanguage and
 * languageHandler read that scope, so they depend on running inside withLanguage. A choice posted
 * to languageHandler is stored in the session and takes effect from the next request.
 */
#include "pages/language.hpp"

#include <algorithm>
#include <charconv>

#include "core/log.hpp"
#include "pages/auth.hpp"
#include "pages/context.hpp"
#include "pages/remember.hpp"
#include "session/session.hpp"

namespace pages {
namespace {

constexpr std::string_view kLanguageKey = "language";

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "0.8" -> 800; malformed -> -1 (the item is skipped).
int quality(std::string_view q) {
  // Five characters hold the longest accepted form, "0.125", so at most three decimals reach the
  // loop below.
  if (q.empty() || q.size() > 5) return -1;
  if (q[0] == '1') {
    for (char c : q.substr(1))
      if (c != '.' && c != '0') return -1;
    return 1000;
  }
  if (q[0] != '0') return -1;
  if (q.size() == 1) return 0;
  if (q[1] != '.') return -1;
  // Decimals are scaled to thousandths: "0.25" gives v = 25 with two digits, and one more
  // multiplication by 10 makes 250.
  int v = 0, digits = 0;
  for (char c : q.substr(2)) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
    ++digits;
  }
  while (digits++ < 3) v *= 10;
  return v;
}

std::string_view primary(std::string_view tag) {
  // Without a '-' find gives npos and the whole tag is returned: "pt-br" gives "pt", "de" stays
  // "de".
  return tag.substr(0, tag.find('-'));
}

std::string sessionChoice(http::Request& r) {
  const auto& data = session::of(r).data();
  auto it = data.find(kLanguageKey);
  if (it == data.end()) return {};
  // A stored value of another type reads as no choice.
  const auto* text = std::get_if<std::string>(&it->second);
  return text ? *text : std::string();
}

// The signed-in customer's portal, read without the access guard's checks: the
// language is chosen before the handler decides who may see the page.
std::string sessionPortal(http::Request& r) {
  auto stored = session::of(r).getObject("user");
  // A failed read and an absent user are treated alike: the request gets a visitor's languages.
  if (!stored || !*stored) return {};
  auto user = decodeUser(**stored);
  return user ? user->Portal : std::string();
}

view::Language languageFor(const Context& app, const std::string& code) {
  return view::Language{code, app.catalogs.find(code)};
}

}  // namespace

std::string negotiateLanguage(std::string_view chosen, std::string_view acceptLanguage,
                              const std::vector<std::string>& offered) {
  if (offered.empty()) return "en";
  if (!chosen.empty() && std::find(offered.begin(), offered.end(), chosen) != offered.end())
    return std::string(chosen);
  struct Range {
    std::string tag;
    int q;
    std::size_t order;
  };
  std::vector<Range> ranges;
  std::size_t order = 0;
  // The limit counts the ranges kept, not the items skipped, and bounds the list to be sorted and
  // matched.
  while (!acceptLanguage.empty() && ranges.size() < 64) {
    auto comma = acceptLanguage.find(',');
    std::string_view item = acceptLanguage.substr(0, comma);
    acceptLanguage =
        comma == std::string_view::npos ? std::string_view{} : acceptLanguage.substr(comma + 1);
    auto semi = item.find(';');
    std::string tag = lower(trim(item.substr(0, semi)));
    int q = 1000;
    if (semi != std::string_view::npos) {
      std::string_view params = trim(item.substr(semi + 1));
      // An item whose parameters do not start with "q=" gets -1 and is dropped by the test below.
      q = params.starts_with("q=") || params.starts_with("Q=") ? quality(trim(params.substr(2)))
                                                               : -1;
    }
    if (tag.empty() || q <= 0) continue;  // q=0: "not this one"
    ranges.push_back({std::move(tag), q, order++});
  }
  // Stability matters: equal weights keep the header's order, so "en;q=0.8, fr;q=0.8" tries en
  // first.
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const Range& a, const Range& b) { return a.q > b.q; });
  for (const auto& range : ranges) {
    // Applies at its own rank: with en and de offered, "fr, *;q=0.5" finds no fr and then gives
    // en, the default.
    if (range.tag == "*") return offered.front();
    // An exact match is tried before a primary one, but only within the same range: "de-at,
    // en;q=0.9" gives de even though en would match exactly.
    for (const auto& lang : offered)
      if (lang == range.tag) return lang;
    // "de-at" asks for German; "pt" takes a portal's "pt-br".
    for (const auto& lang : offered)
      if (primary(lang) == primary(range.tag)) return lang;
  }
  return offered.front();
}

std::vector<std::string> offeredLanguages(const Context& app, std::string_view portal) {
  if (!portal.empty()) {
    auto it = app.settings.Portals.find(std::string(portal));
    if (it != app.settings.Portals.end() && !it->second.Languages.empty())
      return it->second.Languages;
    // An unknown portal key gets English too, so the list is not empty.
    return {"en"};
  }
  // English stands first and is therefore a visitor's default.
  std::vector<std::string> all{"en"};
  for (const auto& [key, p] : app.settings.Portals)
    for (const auto& lang : p.Languages)
      if (std::find(all.begin(), all.end(), lang) == all.end()) all.push_back(lang);
  return all;
}

view::Language pageLanguage(const Context&, const http::Request&, std::string_view) {
  return view::currentLanguage();
}

http::Handler withLanguage(const Context& app, http::Handler next) {
  return [&app, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
    std::vector<std::string> offered = offeredLanguages(app, sessionPortal(r));
    // Must run before the list is moved into the scope on the next statement.
    std::string code =
        negotiateLanguage(sessionChoice(r), r.headers.get("Accept-Language"), offered);
    view::ScopedLanguage scope(languageFor(app, code), std::move(offered));
    next(w, r);
  };
}

Outcome languageHandler(const Context&, http::Request& r) {
  if (r.method != "POST") return PlainError{"method " + r.method + " is not allowed", 405};
  std::string lang = r.formValue("lang");
  // The list withLanguage put in place for this request, so a posted code is checked against the
  // customer's own portal.
  const auto& offered = view::currentLanguages();
  if (std::find(offered.begin(), offered.end(), lang) != offered.end()) {
    if (auto stored = session::of(r).putString(kLanguageKey, lang); !stored)
      return serverError("error", kErrorWriting, stored.error());
  } else {
    core::logHandler("warn", "language not offered: " + core::logSafe(lang));
  }
  // Back to the page the switcher was on: the form's "back", else the Referer's path
  // (the cross-origin check has made sure the form came from this site).
  std::string back = r.formValue("back");
  if (back.empty()) {
    std::string_view referer = r.headers.get("Referer");
    if (auto scheme = referer.find("://"); scheme != std::string_view::npos) {
      auto path = referer.find('/', scheme + 3);
      if (path != std::string_view::npos) back = std::string(referer.substr(path));
    }
  }
  // Both sources come from the request, so either must pass isLocalPath before it becomes a
  // redirect target.
  if (back.empty() || !isLocalPath(back)) back = "/";
  return Redirect(back);
}

}  // namespace pages
