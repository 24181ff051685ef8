// The language of a page: the switcher's choice in the session, Accept-Language among
// the portal's Languages, the portal's default; messages stored and logged as written.
#include "pages/language.hpp"
#include "pages/portal_fixture.hpp"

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
