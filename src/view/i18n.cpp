/*
 * Translates texts and formats dates, numbers and money for the language of the current request. A
 * ScopedLanguage puts itself in a slot that follows the request's fiber, and currentLanguage and
 * currentLanguages read that slot, with English as the fallback. Translation looks a text up in
 * the catalogue first and, if that changes nothing, tries to recognise it as a known form with
 * values filled in. Dates pass through a day count and ICU patterns. The ICU formatters are kept
 * per thread, so repeated calls do not build them again.
 */
#include "view/i18n.hpp"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/fibers.hpp"
#include "tmpl/civil_time.hpp"
#include "view/messages.hpp"
#include "view/text_forms.hpp"

namespace view {
namespace {

// English pages read as British English: "Tuesday 23 December", "23/12/2026".
icu::Locale icuLocale(const Language& lang) {
  // Only the bare code "en" is redirected; a code that names a region is used as it stands.
  if (lang.code == "en") return icu::Locale("en", "GB");
  return icu::Locale(lang.code.c_str());
}

std::string utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
std::int64_t daysFromCivil(CivilDate d) {
  // Years start in March here, so January and February belong to the year before and the leap day
  // falls at the end.
  std::int64_t y = d.year - (d.month <= 2 ? 1 : 0);
  // Rounds down for negative years too, where plain division would round towards zero; yoe then
  // stays within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  // March becomes 0 and February 11. The next line turns that into days before the month: April is
  // 1, and (153 + 2) / 5 is 31.
  std::int64_t mp = (d.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the count for 1970-01-01. That date gives era 4 and
  // doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

// ICU's formatters are costly to build (locale data under a process-wide lock) and not
// safe to share between threads: each thread keeps the ones it has used. A format call
// never suspends, so a fiber cannot lose its thread in the middle of one.
icu::SimpleDateFormat* dateFormat(const Language& lang, const char* skeleton) {
  thread_local std::map<std::pair<std::string, std::string>,
                        std::unique_ptr<icu::SimpleDateFormat>>
      kept;
  auto key = std::make_pair(lang.code, std::string(skeleton));
  if (auto it = kept.find(key); it != kept.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icuLocale(lang);
  std::unique_ptr<icu::DateTimePatternGenerator> gen(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  if (U_FAILURE(status)) return nullptr;
  icu::UnicodeString pattern = gen->getBestPattern(icu::UnicodeString(skeleton), status);
  auto format = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  // Also catches a failure of getBestPattern: ICU calls do nothing once status holds an error, so
  // one check covers both steps.
  if (U_FAILURE(status)) return nullptr;
  // The formatter takes ownership of the zone. Without this it would use the process's default
  // zone, and noon UTC could print as another day far from Greenwich.
  format->adoptTimeZone(icu::TimeZone::createTimeZone("UTC"));
  // Map nodes do not move when others are added, so pointers handed out earlier stay valid.
  return kept.emplace(std::move(key), std::move(format)).first->second.get();
}

std::string formatPattern(const Language& lang, CivilDate d, const char* skeleton) {
  // A missing formatter gives empty text, not an error.
  icu::SimpleDateFormat* format = dateFormat(lang, skeleton);
  if (!format) return {};
  // Noon of the day in UTC, printed in UTC: the date's own fields, whatever the zone.
  UDate at = (static_cast<double>(daysFromCivil(d)) * 86400.0 + 43200.0) * 1000.0;
  icu::UnicodeString out;
  format->format(at, out);
  return utf8(out);
}

const Language kEnglish{};
const std::vector<std::string> kEnglishOnly{"en"};
// The request's ScopedLanguage. Requests take turns on a thread (core::FiberPool), so
// the pointer goes in and out with the request's fiber.
const void*& scopeSlot() {
  thread_local const void* scope = nullptr;
  return scope;
}
// Exists for its initialiser, which registers the slot at program start; the value itself is not
// read.
[[maybe_unused]] const bool scopeFollowsFiber = core::followFiber(&scopeSlot);

const ScopedLanguage* currentScope() {
  return static_cast<const ScopedLanguage*>(scopeSlot());
}

}  // namespace

// With a scope active the reference points to that scope's language, so do not keep it beyond the
// scope's end.
const Language& currentLanguage() {
  const auto* scope = currentScope();
  return scope ? scope->language() : kEnglish;
}

const std::vector<std::string>& currentLanguages() {
  const auto* scope = currentScope();
  return scope ? scope->offered() : kEnglishOnly;
}

// Saves the previous scope before replacing it, so scopes can nest. The slot holds this object's
// address: it must stay in place while active, and nested scopes must end in reverse order.
ScopedLanguage::ScopedLanguage(Language lang, std::vector<std::string> offered)
    : saved_(scopeSlot()), lang_(std::move(lang)), offered_(std::move(offered)) {
  scopeSlot() = this;
}

ScopedLanguage::~ScopedLanguage() {
  scopeSlot() = saved_;
}

// Gives the language's name in that language itself, "Deutsch" for "de", and keeps it per thread.
std::string languageName(std::string_view code) {
  thread_local std::map<std::string, std::string, std::less<>> kept;
  if (auto it = kept.find(code); it != kept.end()) return it->second;
  icu::Locale locale(std::string(code).c_str());
  icu::UnicodeString name;
  locale.getDisplayName(locale, name);
  std::string out = utf8(name);
  // ICU hands back the code when it knows no name; it is then shown unchanged, without a capital.
  if (out.empty() || out == code) {
    out = std::string(code);
  } else {
    // "deutsch" in some data: a name in a menu starts with a capital.
    icu::UnicodeString first = name.tempSubString(0, 1);
    // Uses the language's own rules for capitals: Turkish turns "i" into a dotted capital.
    first.toUpper(locale);
    out = utf8(first) + utf8(name.tempSubString(1));
  }
  kept.emplace(std::string(code), out);
  return out;
}

CivilDate localDate(std::int64_t unixSeconds) {
  std::tm tm{};
  auto t = static_cast<std::time_t>(unixSeconds);
  if (localtime_r(&t, &tm) == nullptr) return {};
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// Goes through a day count, so months and years roll over without special cases, and days may be
// negative. Adding 0 normalises an impossible date: 31 April comes back as 1 May, which parseDate
// relies on.
CivilDate addDays(CivilDate d, std::int64_t days) {
  tmpl::CivilTime c = tmpl::civilFromUnix((daysFromCivil(d) + days) * 86400);
  return {static_cast<int>(c.year), c.month, c.day};
}

// Reads the first ten characters and ignores what follows, so a date with a time after it is
// accepted.
std::optional<CivilDate> parseDate(std::string_view text) {
  if (text.size() < 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto num = [&](std::size_t pos, std::size_t len, int& v) {
    v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      v = v * 10 + (text[i] - '0');
    }
    return true;
  };
  CivilDate d;
  if (!num(0, 4, d.year) || !num(5, 2, d.month) || !num(8, 2, d.day)) return std::nullopt;
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31) return std::nullopt;
  if (addDays(d, 0) != d) return std::nullopt;  // 31 April and the like
  return d;
}

std::string Language::t(std::string_view text) const {
  if (!messages) return std::string(text);
  std::string out = messages->translate(text);
  // An unchanged text has either no translation or values already filled in; only then is the
  // slower search through the forms worth doing.
  if (out != text) return out;
  // A text built at run time: its form's translation, with the values it was built from.
  auto read = readBack(text);
  if (!read) return out;
  const TextForm& form = *read->form;
  std::string shown = form.many.empty() ? messages->translate(form.one)
                                        : messages->translate(form.one, form.many, read->n);
  // readBack took the count out of the values; it goes back in with the language's digits and
  // grouping, so 1234 reads "1.234" in German.
  read->values["n"] = formatNumber(*this, static_cast<double>(read->n), 0);
  return fill(std::move(shown), read->values);
}

namespace {

// The values of text read against one variant of a form; false when it does not fit.
bool readVariant(std::string_view pattern, std::string_view text,
                 std::map<std::string, std::string>& values) {
  constexpr auto npos = std::string_view::npos;
  std::size_t p = 0, at = 0;
  while (p < pattern.size()) {
    std::size_t open = pattern.find('{', p);
    std::string_view literal = pattern.substr(p, open == npos ? npos : open - p);
    if (text.substr(at, literal.size()) != literal) return false;
    at += literal.size();
    if (open == npos) break;
    std::size_t close = pattern.find('}', open);
    if (close == npos) return false;
    std::string name(pattern.substr(open + 1, close - open - 1));
    p = close + 1;
    std::size_t nextOpen = pattern.find('{', p);
    std::string_view next = pattern.substr(p, nextOpen == npos ? npos : nextOpen - p);
    std::size_t end;
    if (nextOpen == npos) {
      // The last literal ends the text.
      if (text.size() < at + next.size() || !text.ends_with(next)) return false;
      end = text.size() - next.size();
    } else {
      if (next.empty()) return false;  // two values side by side cannot be told apart
      // The value ends at the first place the next fixed text occurs; later places are not tried.
      end = text.find(next, at);
      if (end == npos) return false;
    }
    // An empty value counts as no match.
    if (end <= at) return false;
    values[name] = std::string(text.substr(at, end - at));
    at = end;
  }
  // Text left over after the pattern means it does not fit.
  return at == text.size();
}

bool readCount(const std::string& digits, std::int64_t& n) {
  // 18 digits fit in 64 bits, so stoll below cannot overflow.
  if (digits.empty() || digits.size() > 18) return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  n = std::stoll(digits);
  return true;
}

}  // namespace

// Builds the text that readBack can take apart again. The count is written as plain digits,
// because readCount refuses grouping, and it replaces any "n" among the values.
std::string compose(const TextForm& form, std::int64_t n,
                    const std::map<std::string, std::string>& values) {
  std::string text(form.many.empty() || n == 1 ? form.one : form.many);
  auto all = values;
  all["n"] = std::to_string(n);
  return fill(std::move(text), all);
}

// The first form that fits wins, so the order of kTextForms decides between forms that match the
// same text.
std::optional<ReadBack> readBack(std::string_view text) {
  for (const auto& form : kTextForms) {
    for (std::string_view variant : {form.one, form.many}) {
      // An empty variant would match an empty text.
      if (variant.empty()) continue;
      // Made anew for each variant, so values from a failed match do not leak into the next.
      ReadBack out;
      out.form = &form;
      if (!readVariant(variant, text, out.values)) continue;
      if (auto n = out.values.find("n"); n != out.values.end()) {
        if (!readCount(n->second, out.n)) continue;
        out.values.erase(n);
      }
      return out;
    }
  }
  return std::nullopt;
}

// The catalogue chooses the plural by its own rules; without one the English rule applies, where
// only 1 is singular and 0 takes the plural.
std::string Language::tn(std::string_view one, std::string_view many, std::int64_t n) const {
  if (messages) return messages->translate(one, many, n);
  return std::string(n == 1 ? one : many);
}

// The search resumes after the inserted value, so a value that contains its own mark cannot loop
// forever. Marks without a value stay in the text.
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    std::string mark = "{" + name + "}";
    for (auto at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

std::string formatNumber(const Language& lang, double value, int decimals) {
  thread_local std::map<std::pair<std::string, int>, std::unique_ptr<icu::NumberFormat>> kept;
  // Decimals are set on the formatter itself, so they have to be part of the key.
  auto key = std::make_pair(lang.code, decimals);
  auto it = kept.find(key);
  if (it == kept.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icuLocale(lang), status));
    // Without a formatter the number is still shown, in the C library's form with six decimals.
    if (U_FAILURE(status)) return std::to_string(value);
    format->setMinimumFractionDigits(decimals);
    format->setMaximumFractionDigits(decimals);
    // ICU rounds halves to the even digit by default, which would show 2.5 as "2"; this gives "3".
    format->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
    it = kept.emplace(std::move(key), std::move(format)).first;
  }
  icu::UnicodeString out;
  it->second->format(value, out);
  return utf8(out);
}

// A symbol in front wins if both are given. The one behind is joined by a no-break space, so the
// amount and its symbol stay on one line.
std::string formatMoney(const Language& lang, double amount, std::string_view pre,
                        std::string_view post) {
  std::string number = formatNumber(lang, amount, 2);
  if (!pre.empty()) {
    // "-$5.00" reads better than "$-5.00".
    if (number.starts_with("-")) return "-" + std::string(pre) + number.substr(1);
    return std::string(pre) + number;
  }
  if (!post.empty()) return number + "\u00a0" + std::string(post);
  return number;
}

// The pattern names only the fields wanted; ICU picks their order and punctuation for the
// language.
std::string formatDayName(const Language& lang, CivilDate d) {
  return formatPattern(lang, d, "EEEEdMMMM");
}

std::string formatShortDate(const Language& lang, CivilDate d) {
  return formatPattern(lang, d, "ddMMyyyy");
}

// The day is a filler to make a full date and is not printed. Three letters M ask for the short
// month name, four, as in formatMonth, for the full one.
std::string formatShortMonth(const Language& lang, int year, int month) {
  return formatPattern(lang, CivilDate{year, month, 1}, "MMMyyyy");
}

std::string formatMonth(const Language& lang, int year, int month) {
  return formatPattern(lang, CivilDate{year, month, 1}, "MMMMyyyy");
}

}  // namespace view
