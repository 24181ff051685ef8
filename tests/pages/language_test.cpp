// The language of a page: the switcher's choice in the session, Accept-Language among
// the portal's Languages, the portal's default; messages stored and logged as written.
#include "pages/language.hpp"
#include "pages/portal_fixture.hpp"

#include <functional>

namespace pagetest {
namespace {

TEST(NegotiateLanguage, ChoiceThenAcceptLanguageThenDefault) {
  const std::vector<std::string> deEn{"de", "en"}, enDe{"en", "de"}, en{"en"};
  struct Case {
    const char* chosen;
    const char* accept;
    const std::vector<std::string>* offered;
    const char* want;
  } cases[] = {
      {"", "", &deEn, "de"},                                  // nothing asked: the default
      {"", "", &enDe, "en"},
      {"", "en-US,en;q=0.9", &deEn, "en"},
      {"", "de-AT", &enDe, "de"},                             // a region of an offered language
      {"", "DE-at;q=1", &enDe, "de"},                         // case does not matter
      {"", "fr-FR,fr;q=0.9", &deEn, "de"},                    // none offered: the default
      {"", "fr;q=1, en;q=0.5, de;q=0.8", &enDe, "de"},        // highest q among the offered
      {"", "en;q=0.5, de;q=0.5", &deEn, "en"},                // equal q: the header's order
      {"", "de;q=0, en", &deEn, "en"},                        // q=0: not German
      {"", "de;q=0, *", &deEn, "de"},                         // "*" takes the default...
      {"", "fr, *;q=0.1", &enDe, "en"},
      {"", "de;q=abc, en;q=0.3", &deEn, "en"},                // a malformed q drops its item
      {"", "de;q=1.5", &enDe, "en"},
      {"", ",,;, ;q=1", &deEn, "de"},                         // nonsense reads as nothing
      {"en", "de", &deEn, "en"},                              // the switcher's choice wins
      {"fr", "en", &deEn, "en"},                              // a forged choice is ignored
      {"de", "", &en, "en"},  // not offered by this portal
  };
  for (const auto& c : cases)
    EXPECT_EQ(pages::negotiateLanguage(c.chosen, c.accept, *c.offered), c.want)
        << "chosen " << c.chosen << ", Accept-Language " << c.accept;
  EXPECT_EQ(pages::negotiateLanguage("", "de", {}), "en") << "no languages: English";
}

class LanguageTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    settings().Portals["north"].Languages = {"en", "de"};
    settings().LocaleDir = PORTAL_BINARY_DIR "/locale";
    apply();
  }
  static Response getIn(Browser& b, const std::string& target, const std::string& accept) {
    return b.send("GET", target, "", "", {{"Accept-Language", accept}});
  }
};

TEST_F(LanguageTest, SwitcherChoiceIsKeptAndWinsOverTheBrowser) {
  auto b = browser();
  signIn(b);
  reply("{}");
  reply("{}");
  EXPECT_EQ(getIn(b, "/overview", "de-DE,de;q=0.9").field("Lang"), "de");

  auto chose = b.send("POST", "/language", form({{"lang", "en"}, {"back", "/history"}}),
                      "application/x-www-form-urlencoded", {{"Accept-Language", "de"}});
  EXPECT_EQ(chose.status, 303);
  EXPECT_EQ(chose.header("Location"), "/history");
  reply("{}");
  reply("{}");
  EXPECT_EQ(getIn(b, "/overview", "de-DE,de;q=0.9").field("Lang"), "en");

  // A language the portal does not offer changes nothing; neither does a way back
  // that leaves the site.
  auto forged = b.post("/language", form({{"lang", "fr"}, {"back", "https://evil.example/"}}));
  EXPECT_EQ(forged.status, 303);
  EXPECT_EQ(forged.header("Location"), "/");
  EXPECT_TRUE(log().has("WARN", "language not offered: fr")) << log().dump();
  reply("{}");
  reply("{}");
  EXPECT_EQ(getIn(b, "/overview", "de").field("Lang"), "en");
  // Without "back", the page the form was on.
  auto fromPage = b.send("POST", "/language", form({{"lang", "de"}}),
                         "application/x-www-form-urlencoded",
                         {{"Referer", "http://127.0.0.1/history?x=1"}});
  EXPECT_EQ(fromPage.header("Location"), "/history?x=1");

  EXPECT_EQ(b.get("/language").status, 405);
}

TEST_F(LanguageTest, MessagesStayAsWrittenWhileShownTranslated) {
  auto b = browser();
  auto r = b.send("POST", "/login", form({{"portal", "north"}, {"account", ""}, {"password", "x"}}),
                  "application/x-www-form-urlencoded", {{"Accept-Language", "de"}});
  ASSERT_EQ(r.status, 303);
  EXPECT_TRUE(log().has("WARN", "no account number given at login screen")) << log().dump();
  auto shown = getIn(b, "/", "de");
  EXPECT_EQ(shown.field("Lang"), "de");
  EXPECT_EQ(shown.field("Message"), "Account number is required to login to the system")
      << "the page record keeps the message as written";
  EXPECT_EQ(shown.field("Shown"), "Für die Anmeldung ist die Kontonummer nötig.");

  // Stored as written: a browser that asks for English sees the original words.
  (void)b.send("POST", "/login", form({{"portal", "north"}, {"account", ""}, {"password", "x"}}),
               "application/x-www-form-urlencoded", {{"Accept-Language", "de"}});
  auto english = getIn(b, "/", "en-GB");
  EXPECT_EQ(english.field("Lang"), "en");
  EXPECT_EQ(english.field("Shown"), "Account number is required to login to the system");
}

// The messages the portal builds from values, and the stored ones it had no German for:
// stored (the page record's field) and logged in English, shown in the page's language.
TEST_F(LanguageTest, RunTimeMessagesStayEnglishInTheSessionAndShowInThePagesLanguage) {
  settings().LoginAttempts = 1;
  settings().LoginWindow = 300;
  apply();
  const std::string purchaseOk =
      R"([{"status":200,"body":"{\"error\":0,\"ststoken\":\"12345678901234567890\",)"
      R"(\"amount\":1234.5,\"mnyplace\":\"R\",\"mnysymbol\":\"€\",\"wallet\":20}"}])";
  struct Case {
    std::string name;
    std::function<void(Browser&)> act;          // stores the message
    std::function<Response(Browser&, const std::string&)> show;  // the page, in a language
    std::string stored, storedField, shownField, german, debugLine;
    bool signedIn = true;
  };
  auto failSignIn = [](Browser& b) {
    reply("{}", 401);
    (void)b.post("/login", form({{"portal", "north"}, {"account", "2002"}, {"password", "x"}}));
  };
  auto landing = [](Browser& b, const std::string& accept) { return getIn(b, "/", accept); };
  auto overview = [](Browser& b, const std::string& accept) {
    reply("{}");
    reply("{}");
    return getIn(b, "/overview", accept);
  };
  auto purchase = [](Browser& b, const std::string& accept) {
    return getIn(b, "/purchase", accept);
  };
  const std::string voucher = form({{"PlenxCard", "VCH-778899"}});
  std::vector<Case> cases = {
      {"sign-in throttle, minutes",
       [&](Browser& b) {
         failSignIn(b);  // within the budget
         failSignIn(b);  // over it: refused before the backend
         backend().reset();
       },
       landing,
       "Too many failed sign-in attempts for this account. Please try again in 5 minutes.",
       "Message", "Shown",
       "Zu viele fehlgeschlagene Anmeldeversuche für dieses Konto. Bitte versuchen Sie es in 5 "
       "Minuten noch einmal.",
       "Too many failed sign-in attempts for this account. Please try again in 5 minutes.",
       false},
      {"payment confirmation with its token",
       [&](Browser& b) {
         replyRaw(purchaseOk);
         (void)b.post("/purchase", form({{"ccnum", "4111 1111 1111 1111"}, {"amount", "1234.50"}}));
       },
       purchase, "Payment received, thank you. Your meter token: 1234 5678 9012 3456 7890",
       "SuccessMessage", "SuccessShown",
       "Zahlung erhalten, vielen Dank. Ihr Zähler-Token: 1234 5678 9012 3456 7890", ""},
      {"payment failure",
       [&](Browser& b) {
         replyRaw(R"([{"status":403,"body":"{}"}])");
         (void)b.post("/purchase", form({{"ccnum", "4111 1111 1111 1111"}, {"amount", "5"}}));
       },
       purchase, "Failed processing the request, please try again later", "ErrorMessage",
       "ErrorShown",
       "Die Anfrage konnte nicht bearbeitet werden. Bitte versuchen Sie es später noch einmal.",
       ""},
      {"voucher applied",
       [&](Browser& b) {
         reply(R"({"error":0})");
         (void)b.post("/plenxcard", voucher);
       },
       overview, "Voucher applied to your account successfully", "Message", "Shown",
       "Der Gutschein wurde Ihrem Konto gutgeschrieben.",
       "Voucher applied to your account successfully"},
      // Last: it spends the signed-in account's budget.
      {"a customer's voucher throttle, one minute",
       [&](Browser& b) {
         settings().LoginWindow = 60;
         apply();
         reply(R"({"error":1,"message":"card unknown"})");
         (void)b.post("/plenxcard", voucher);  // refused: counts
         (void)b.post("/plenxcard", voucher);  // over the budget
         backend().reset();
       },
       overview, "Too many failed attempts for this account. Please try again in 1 minute.",
       "Message", "Shown",
       "Zu viele fehlgeschlagene Versuche für dieses Konto. Bitte versuchen Sie es in 1 Minute "
       "noch einmal.",
       "Too many failed attempts for this account. Please try again in 1 minute."},
  };
  for (const auto& c : cases) {
    auto b = browser();
    if (c.signedIn) signIn(b);
    c.act(b);
    auto de = c.show(b, "de");
    EXPECT_EQ(de.field("Lang"), "de") << c.name;
    EXPECT_EQ(de.field(c.storedField), c.stored) << c.name << ": stored as written";
    EXPECT_EQ(de.field(c.shownField), c.german) << c.name;
    if (!c.debugLine.empty()) {
      EXPECT_TRUE(log().has("DEBUG", c.debugLine)) << c.name << "\n" << log().dump();
    }
    c.act(b);
    auto en = c.show(b, "en-GB");
    EXPECT_EQ(en.field(c.storedField), c.stored) << c.name;
    EXPECT_EQ(en.field(c.shownField), c.stored) << c.name << ": English as stored";
    log().clear();
    backend().reset();
  }
}

// Amounts kept at payment or redemption time for the page after it: printed in that
// page's language.
TEST_F(LanguageTest, KeptReceiptsPrintTheirAmountsInThePagesLanguage) {
  struct Case {
    std::string accept, receipt, balance;
  } cases[] = {
      {"de", "|1043|1.234,50\u00a0€|12.75|12345678901234567890", "1001|SN-77|20,00\u00a0€|62"},
      {"en", "|1043|1,234.50\u00a0€|12.75|12345678901234567890", "1001|SN-77|20.00\u00a0€|62"},
  };
  for (const auto& c : cases) {
    auto b = browser();
    signIn(b);
    replyRaw(
        R"([{"status":200,"body":"{\"error\":0,\"ststoken\":\"12345678901234567890\",)"
        R"(\"amount\":1234.5,\"purchasedkwh\":12.75,\"transaction\":1043,)"
        R"(\"mnyplace\":\"R\",\"mnysymbol\":\"€\",\"wallet\":20,\"unitwallet\":62}"}])");
    (void)b.post("/purchase", form({{"ccnum", "4111 1111 1111 1111"}, {"amount", "1234.50"}}));
    auto shown = getIn(b, "/purchase", c.accept);
    EXPECT_EQ(shown.field("Receipt"), c.receipt) << c.accept;
    EXPECT_EQ(shown.field("ReceiptAccount"), c.balance) << c.accept;

    reply(R"({"error":0,"ststoken":"55556666777788889999","amount":7.5,"mnysymbol":"$"})");
    (void)b.post("/plenxcard", form({{"PlenxCard", "VCH-778899"}}));
    reply("{}");
    reply("{}");
    EXPECT_EQ(getIn(b, "/overview", c.accept).field("Voucher"),
              std::string("55556666777788889999|") + (c.accept == "de" ? "$7,50" : "$7.50"))
        << c.accept;
    backend().reset();
  }
}

// The monthly view's labels and its chart's title are the portal's own: in the page's
// language. The daily chart keeps its fixed configuration.
TEST_F(LanguageTest, MonthLabelsFollowThePage) {
  struct Case {
    std::string accept, labels, chart;
  } cases[] = {
      {"de", "Nov. 2023;Dez. 2023;|Energieverbrauch pro Monat", "Nov. 2023=250;Dez. 2023=300.5;"},
      {"en", "Nov 2023;Dec 2023;|Monthly Energy Usage", "Nov 2023=250;Dec 2023=300.5;"},
  };
  for (const auto& c : cases) {
    auto b = browser();
    signIn(b);
    reply(R"({"usagemth":[{"timestamp":1701388800,"usagediff":300500},
                         {"timestamp":1698796800,"usagediff":250000}]})");
    reply("{}");
    auto r = getIn(b, "/overview", c.accept);
    EXPECT_EQ(r.field("MonthlyLabels"), c.labels) << c.accept;
    EXPECT_EQ(r.field("MonthlyChart"), c.chart) << c.accept;
  }
}

TEST_F(LanguageTest, AMissingCatalogEndsStartUp) {
  auto cfg = settings();
  cfg.LocaleDir = PORTAL_BINARY_DIR "/no-such-locale";
  auto made = pages::makeContext(cfg);
  ASSERT_FALSE(made.has_value());
  EXPECT_EQ(made.error(), "error loading languages: message catalog " PORTAL_BINARY_DIR
                          "/no-such-locale/de/LC_MESSAGES/portal.mo not found");
}

}  // namespace
}  // namespace pagetest
