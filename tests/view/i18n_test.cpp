// Texts from the compiled catalogs, and dates, numbers and money in each language; the
// prescribed template functions keep their output whatever the language.
#include "view/i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/fibers.hpp"
#include "tmpl/template.hpp"
#include "tmpl/value.hpp"
#include "view/chart.hpp"
#include "view/forecast.hpp"
#include "view/funcs.hpp"
#include "view/messages.hpp"
#include "view/page.hpp"
#include "view/record_value.hpp"
#include "view/render.hpp"
#include "view/text_forms.hpp"

namespace {

// The macro must be a string literal, as it is joined to the rest at compile time. The catalogs
// come from the build directory, so the tests need them built first.
const char* kLocale = PORTAL_BINARY_DIR "/locale";

// Loaded on first use and kept to the end of the program, so a Language may hold the address. A
// failed load is kept too, and then each call throws, which fails the test that asked.
const view::Messages& german() {
  static auto m = view::Messages::load(kLocale, "de");
  if (!m) throw std::runtime_error(m.error());
  return **m;
}

// A text without a translation comes back as its own key, so a gap in a catalog shows English and
// not an empty space. For tn the count chooses which of the two English forms comes back.
TEST(Catalog, CompiledByTheBuildAndReadWithFallback) {
  view::Language de{"de", &german()};
  EXPECT_EQ(de.t("Overview"), "Übersicht");
  EXPECT_EQ(de.t("you must login to access this page"),
            "Bitte melden Sie sich an, um diese Seite zu sehen.");
  EXPECT_EQ(de.t("A text no catalog has"), "A text no catalog has");
  // Gettext catalogs keep their header under the empty key, so a plain lookup would put it on the
  // page.
  EXPECT_EQ(de.t(""), "") << "never the catalog's header";
  // Only the form is chosen here; {n} stays in the text for the caller to fill.
  EXPECT_EQ(de.tn("Average per day, last {n} day", "Average per day, last {n} days", 1),
            "Durchschnitt pro Tag, letzter {n} Tag");
  EXPECT_EQ(de.tn("Average per day, last {n} day", "Average per day, last {n} days", 30),
            "Durchschnitt pro Tag, letzte {n} Tage");
  EXPECT_EQ(de.tn("one unknown", "many unknown", 2), "many unknown");
  view::Language en{};
  EXPECT_EQ(en.t("Overview"), "Overview");
  EXPECT_EQ(en.tn("one", "many", 1), "one");

  auto missing = view::Messages::load(kLocale, "xx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            std::string("message catalog ") + kLocale + "/xx/LC_MESSAGES/portal.mo not found");
  // English in the list needs no file of its own, and naming German twice is not an error.
  auto catalogs = view::Catalogs::load(kLocale, {"en", "de", "de"});
  ASSERT_TRUE(catalogs) << catalogs.error();
  EXPECT_NE(catalogs->find("de"), nullptr);
  EXPECT_EQ(catalogs->find("en"), nullptr) << "English texts are the keys";
}

TEST(Formats, DatesNumbersAndMoneyByLanguage) {
  view::Language en{}, de{"de", &german()};
  // Rows such as -0.125 to -0,13 fix that an exact tie moves away from zero. The minus goes before
  // the symbol, as in -$5.00, a symbol behind the amount is held to it by a no-break space, and no
  // symbol leaves no space.
  struct Case {
    std::string got, want;
  } cases[] = {
      {view::formatNumber(en, 1234.5, 2), "1,234.50"},
      {view::formatNumber(de, 1234.5, 2), "1.234,50"},
      {view::formatNumber(de, -0.125, 2), "-0,13"},
      {view::formatNumber(en, 1234567, 0), "1,234,567"},
      {view::formatMoney(en, 1234.5, "$", ""), "$1,234.50"},
      {view::formatMoney(en, -5, "$", ""), "-$5.00"},
      {view::formatMoney(de, 1234.5, "", "€"), "1.234,50\u00a0€"},
      {view::formatMoney(de, 0.32, "", ""), "0,32"},
      {view::formatDayName(en, {2026, 12, 23}), "Wednesday, 23 December"},
      {view::formatDayName(de, {2026, 12, 23}), "Mittwoch, 23. Dezember"},
      {view::formatShortDate(en, {2026, 12, 23}), "23/12/2026"},
      {view::formatShortDate(de, {2026, 12, 23}), "23.12.2026"},
      {view::formatMonth(de, 2025, 3), "März 2025"},
      {view::formatMonth(en, 2025, 3), "March 2025"},
      {view::languageName("de"), "Deutsch"},
      {view::languageName("en"), "English"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Formats, GermanForecastAndInsights) {
  view::Language de{"de", &german()};
  backend::APIResponse r;
  r.Wallet = 1234.5f;
  r.UnitWallet = 62;
  r.ESTREMDays = 6;
  auto f = view::makeForecast(r, {2026, 12, 17}, de, {"", "€"});
  EXPECT_EQ(f.Sentence, "Noch etwa 6 Tage, bis Mittwoch, 23. Dezember");
  EXPECT_EQ(f.Credit, "1.234,50\u00a0€, 62 kWh");
  // One record is changed step by step, so each check builds on the fields set before it. One day
  // must pick the singular Tag.
  r.ESTREMDays = 1;
  EXPECT_EQ(view::makeForecast(r, {2026, 12, 17}, de, {"", "€"}).Sentence,
            "Noch etwa 1 Tag, bis Freitag, 18. Dezember");
  // ESTREMDays is still 1 here, and having no credit must win over it.
  r.Wallet = 0;
  r.UnitWallet = 0;
  EXPECT_EQ(view::makeForecast(r, {2026, 12, 17}, de, {}).Sentence, "Kein Guthaben mehr");
}

// A text built from values is stored in English exactly as before and shown in the
// page's language, its count formatted and its plural chosen by the catalog's rule.
TEST(TextForms, StoredInEnglishShownInThePagesLanguage) {
  view::Language en{}, de{"de", &german()};
  using view::texts::kAccountThrottle;
  using view::texts::kPaymentWithToken;
  using view::texts::kSignInThrottle;
  // Each row goes through three steps: compose gives the English text to store, en.t returns it as
  // it is, and de.t recognises its form, takes the values out and fills the German one. For 1440
  // the stored text has no separator, while the German shows 1.440 because the count is formatted
  // again.
  struct Case {
    std::string stored, english, german;
  } cases[] = {
      {view::compose(kSignInThrottle, 1),
       "Too many failed sign-in attempts for this account. Please try again in 1 minute.",
       "Zu viele fehlgeschlagene Anmeldeversuche für dieses Konto. Bitte versuchen Sie es in 1 "
       "Minute noch einmal."},
      {view::compose(kSignInThrottle, 15),
       "Too many failed sign-in attempts for this account. Please try again in 15 minutes.",
       "Zu viele fehlgeschlagene Anmeldeversuche für dieses Konto. Bitte versuchen Sie es in 15 "
       "Minuten noch einmal."},
      {view::compose(kSignInThrottle, 1440),
       "Too many failed sign-in attempts for this account. Please try again in 1440 minutes.",
       "Zu viele fehlgeschlagene Anmeldeversuche für dieses Konto. Bitte versuchen Sie es in "
       "1.440 Minuten noch einmal."},
      {view::compose(kAccountThrottle, 2),
       "Too many failed attempts for this account. Please try again in 2 minutes.",
       "Zu viele fehlgeschlagene Versuche für dieses Konto. Bitte versuchen Sie es in 2 Minuten "
       "noch einmal."},
      {view::compose(kPaymentWithToken, 0, {{"token", "1234 5678"}}),
       "Payment received, thank you. Your meter token: 1234 5678",
       "Zahlung erhalten, vielen Dank. Ihr Zähler-Token: 1234 5678"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.stored, c.english);
    EXPECT_EQ(en.t(c.stored), c.english);
    EXPECT_EQ(de.t(c.stored), c.german);
  }
  // Texts that only look like a form are shown as they are.
  for (std::string_view other : {
           "Too many failed sign-in attempts for this account. Please try again in soon minutes.",
           "Too many failed sign-in attempts for this account. Please try again in  minutes.",
           "Too many failed sign-in attempts for this account. Please try again in 5 minutes. ",
           "Too many failed sign-in attempts for this account. Please try again in -5 minutes.",
           "Payment received, thank you. Your meter token: ",
           "card declined by issuer",
       }) {
    // When readBack finds no form, t falls back to the text itself. A count must be plain digits,
    // a token may not be empty, and even one blank at the end breaks the match.
    EXPECT_FALSE(view::readBack(other)) << other;
    EXPECT_EQ(de.t(other), other);
  }
  // This sentence also begins the token form, but it has its own catalog entry and must not be
  // taken for that form with its end cut off.
  EXPECT_EQ(de.t("Payment received, thank you."), "Zahlung erhalten, vielen Dank.")
      << "a catalog text is looked up as it is";
}

// Month labels of the monthly view and its chart: the page's language, the running
// month marked in it.
TEST(Formats, MonthLabelsByLanguage) {
  view::Language en{}, de{"de", &german()};
  // The months are given out of order, so the labels below also check that they are sorted oldest
  // first.
  std::vector<backend::UsageMTH> months{{1701388800, "", 300000},   // 2023-12
                                        {1693526400, "", 1000},     // 2023-09
                                        {1704067200, "", 100000}};  // 2024-01
  auto labels = [&](const view::Language& lang) {
    std::string out;
    // The second argument names the running month, which gets the mark. The chart below passes an
    // empty text, so January is expected to stay unmarked there.
    auto got = view::monthlyUsage(months, "2024-01", lang);
    for (const auto& m : *got) out += m.Label + ";";
    return out;
  };
  EXPECT_EQ(labels(en), "Sept 2023;Dec 2023;Jan 2024 (so far);");
  EXPECT_EQ(labels(de), "Sept. 2023;Dez. 2023;Jan. 2024 (bisher);");
  auto chart = view::getMonthlyUsageChart(*view::monthlyUsage(months, "", de), de);
  EXPECT_EQ(chart.AccessibleTitle, "Energieverbrauch pro Monat");
  EXPECT_EQ((*chart.Titles)[0].Text, "Energieverbrauch pro Monat");
  // Entry 1 is December only after sorting; in the input it came first.
  EXPECT_EQ((*chart.Data)[1].Date, "Dez. 2023");
}

// Renders a one-file template under a language.
std::string render(const view::Language& lang, const std::string& text) {
  // The functions get the language from the surrounding scope and not as an argument, so the scope
  // must stay alive until execute has returned.
  view::ScopedLanguage scope(lang, {"en", "de"});
  tmpl::Template t("t");
  t.funcs(view::templateFuncs());
  // Errors come back as text with a fixed start, so good and failing templates can both be checked
  // by comparing one string.
  if (auto r = t.parse("t", text); !r) return "error: " + r.error();
  std::string out;
  if (auto r = t.execute(out, tmpl::Value()); !r) return "error: " + r.error();
  return out;
}

// The expected texts differ in each part except those of formatDate, convertWatts and formatSTS,
// which must be the same in both. The date 2026-12-09 10:12:00 goes through dateTime and
// formatDate side by side: German turns the first into 09.12.2026 10:12 and leaves the second
// alone.
TEST(Formats, TemplateFunctionsFollowTheLanguageButPrescribedOnesDoNot) {
  view::Language en{}, de{"de", &german()};
  const std::string text =
      R"({{lang}}|{{t "Overview"}}|{{t "Hello, {name}" "name" "Ada"}}|)"
      R"({{tn "About {days} day left, until {date}" "About {days} days left, until {date}" 3 "days" "3" "date" "x"}}|)"
      R"({{money 1234.5 "" "€"}}|{{number 0.5 2}}|{{dateTime "2026-12-09 10:12:00"}}|)"
      R"({{formatDate "2026-12-09 10:12:00"}}|{{convertWatts 1500.0}}|{{formatSTS "12345678901234567890"}}|)"
      R"({{range languages}}{{.Code}}={{.Name}}{{if .Current}}*{{end}};{{end}})";
  EXPECT_EQ(render(de, text),
            "de|Übersicht|Hallo, Ada|Noch etwa 3 Tage, bis x|1.234,50\u00a0€|0,50|"
            "09.12.2026 10:12|2026-12-09 10:12|1.5|1234 5678 9012 3456 7890|"
            "en=English;de=Deutsch*;");
  EXPECT_EQ(render(en, text),
            "en|Overview|Hello, Ada|About 3 days left, until x|1,234.50\u00a0€|0.50|"
            "2026-12-09 10:12|2026-12-09 10:12|1.5|1234 5678 9012 3456 7890|"
            "en=English*;de=Deutsch;");
  // A name without its value is an error, and so is a count that is not whole. Only the first six
  // characters are compared, which leaves the wording of the messages free.
  EXPECT_EQ(render(de, R"({{t "Hello, {name}" "name"}})").substr(0, 6), "error:");
  EXPECT_EQ(render(de, R"({{tn "one" "many" 1.5}})").substr(0, 6), "error:");
}

// The records' own number types reach the language functions: int16 days, float32
// money, float64 units.
TEST(Formats, RecordNumbersOfEveryWidth) {
  view::Language de{"de", &german()};
  view::ScopedLanguage scope(de, {"de"});
  tmpl::Template t("t");
  t.funcs(view::templateFuncs());
  ASSERT_TRUE(t.parse(
      "t",
      R"({{with .PageItems}}{{tn "At your recent use it lasts about {n} more day." "At your recent use it lasts about {n} more days." .ESTDays}}|{{money .CurrencyWallet "" "€"}}|{{number .UnitWallet 1}}|{{tn "one" "many" .NotifyDays}}{{end}})"));
  view::Page page;
  // The count fills {n} by itself, with no name and value pair after the texts. 1234.56 with one
  // decimal becomes 1.234,6.
  page.PageItems.ESTDays = 2;
  page.PageItems.CurrencyWallet = 0.44f;
  page.PageItems.UnitWallet = 1234.56;
  // The German catalog has no entry for this pair, so the count 1 picks the English singular.
  page.PageItems.NotifyDays = 1;
  std::string out;
  auto r = t.execute(out, view::toValue(page));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(out, "Bei Ihrem jüngsten Verbrauch reicht es noch etwa 2 Tage.|0,44 €|1.234,6|one");
}

// Requests take turns on one thread: a request that waits on the backend must find its
// own language when it resumes, whatever the requests that ran meanwhile chose, and
// none may leave its language behind on the thread.
TEST(ScopedLanguage, EachRequestOnAThreadKeepsItsOwn) {
  // A single thread forces the requests to interleave on it; with more, each could have a thread
  // to itself and the test would show nothing.
  core::FiberPool pool(1);
  // Guards waiting and saw, which the pool's thread fills while the test's thread reads them.
  std::mutex mu;
  std::vector<core::Resume> waiting;
  std::vector<std::string> saw;
  auto request = [&](std::string code) {
    // The code is copied because the parameter is gone by the time the pool runs the request. The
    // rest is held by reference, so those locals must live until the pool has been joined.
    return [&, code] {
      view::ScopedLanguage scope(view::Language{.code = code}, {code});
      // Parks the request and hands out the call that wakes it. The lock lasts only for this
      // callback; held across the wait, it would block the next request on the same thread.
      core::waitFor([&](core::Resume resume) {
        std::lock_guard lock(mu);
        waiting.push_back(std::move(resume));
      });
      std::lock_guard lock(mu);
      // Read after the wakeup, when the other request has set its own language on this thread in
      // the meantime.
      saw.push_back(code + " sees " + view::currentLanguage().code + "/" +
                    view::currentLanguages().front());
    };
  };
  // Counts requests that are parked or done, and gives up after five seconds, so a request that
  // never gets there fails the test and does not hang it.
  auto waitForCount = [&](std::size_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu);
        if (waiting.size() + saw.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  };
  ASSERT_TRUE(pool.tryPost(request("de"), 8));
  ASSERT_TRUE(pool.tryPost(request("fr"), 8));
  ASSERT_TRUE(waitForCount(2));
  // The first to wait resumes first, while the second still waits.
  std::vector<core::Resume> resumes;
  {
    // Copied under the lock and called outside it, because a woken request takes the same mutex to
    // record what it saw.
    std::lock_guard lock(mu);
    resumes = waiting;
  }
  // The requests were posted to one thread in this order, so entry 0 is the German one, woken
  // after French was set.
  resumes[0]();
  resumes[1]();
  std::string after;
  // Runs with no ScopedLanguage, so it sees whatever the finished requests left on the thread.
  ASSERT_TRUE(pool.tryPost([&] { after = view::currentLanguage().code; }, 8));
  // After the join nothing else runs, so saw and after can be read without the lock.
  pool.join();
  EXPECT_EQ(saw, (std::vector<std::string>{"de sees de/de", "fr sees fr/fr"}));
  EXPECT_EQ(after, "en") << "a request without a language of its own reads English";
}

}  // namespace
