// The customer's language: texts looked up in the message catalogs, and dates, numbers
// and money in the language's conventions (ICU). The prescribed template functions
// (formatDate and the others) never go through here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace view {

struct CivilDate {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const CivilDate&) const = default;
};

// The calendar date of a Unix time in the server's local time zone.
CivilDate localDate(std::int64_t unixSeconds);
// The date `days` after d.
CivilDate addDays(CivilDate d, std::int64_t days);
// "YYYY-MM-DD" text (the first ten characters); nothing when it is not a real date.
std::optional<CivilDate> parseDate(std::string_view text);

class Messages;

// A language of the page: its code ("en", "de") and its catalog (none: English texts).
struct Language {
  std::string code = "en";
  const Messages* messages = nullptr;

  // The text in this language; the English text when the catalog lacks it. A text
  // built from a TextForm (text_forms.hpp) is shown as its form's translation.
  std::string t(std::string_view text) const;
  // One of two texts by count, with the catalog's plural rule.
  std::string tn(std::string_view one, std::string_view many, std::int64_t n) const;
};

// The language of the page this thread is answering (set by the pages' language
// layer for one request); English without a catalog when none is set.
const Language& currentLanguage();
// The languages the current request may choose among, the default first.
const std::vector<std::string>& currentLanguages();

class ScopedLanguage {
 public:
  ScopedLanguage(Language lang, std::vector<std::string> offered);
  ~ScopedLanguage();
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

  const Language& language() const { return lang_; }
  const std::vector<std::string>& offered() const { return offered_; }

 private:
  const void* saved_;
  Language lang_;
  std::vector<std::string> offered_;
};

// A language's own name for itself: "Deutsch", "English"; the code for others.
std::string languageName(std::string_view code);

// Replaces each "{name}" in text with its value.
std::string fill(std::string text, const std::map<std::string, std::string>& values);

// 1,234.50 / 1.234,50
std::string formatNumber(const Language& lang, double value, int decimals);
// The backend's symbol before ("$12.40") or after ("12,40 €") the amount.
std::string formatMoney(const Language& lang, double amount, std::string_view pre,
                        std::string_view post);
// "Tuesday 23 December" / "Dienstag, 23. Dezember"
std::string formatDayName(const Language& lang, CivilDate d);
// "23/12/2026" / "23.12.2026"
std::string formatShortDate(const Language& lang, CivilDate d);
// "Dec 2026" / "Dez. 2026"
std::string formatShortMonth(const Language& lang, int year, int month);
// "December 2026" / "Dezember 2026"
std::string formatMonth(const Language& lang, int year, int month);

}  // namespace view
