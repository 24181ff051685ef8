#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "session/codec.hpp"
#include "session/manager.hpp"
#include "session/payload.hpp"
#include "session/session.hpp"

namespace session {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::system_clock::time_point;

const std::string kDeleting =
    "portal_session=; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT; Max-Age=0; HttpOnly; "
    "SameSite=Lax";

KeySet keys(char fill) {
  auto k = makeKeySet(std::string(64, fill), std::string(32, static_cast<char>(fill + 1)));
  EXPECT_TRUE(k);
  return *k;
}

struct Answer {
  int status = 0;
  std::string body;
  http::Headers headers;
  std::vector<std::string> setCookies;
  bool ran = false;
};

// A browser of one visitor: sends the cookie it holds and keeps what the answers set.
class LayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::setLogSink([this](std::string_view line) { logs.emplace_back(line); });
  }
  void TearDown() override { core::setLogSink(nullptr); }

  Manager makeManager(char keyFill = 'a', bool secure = false) {
    ManagerOptions options;
    options.secure = secure;
    options.clock = [this] { return now; };
    return Manager(CookieStore(keys(keyFill)), 30min, 3h, options);
  }

  Answer visit(const Manager& m, const http::Handler& handler, std::string path = "/") {
    Answer a;
    http::Handler wrapped = m.wrap([&](http::ResponseWriter& w, http::Request& r) {
      a.ran = true;
      handler(w, r);
    });
    http::Request r;
    r.method = "GET";
    r.target = r.path = std::move(path);
    if (cookie) r.headers.add("Cookie", "other=1; portal_session=" + *cookie);
    http::ResponseWriter w;
    wrapped(w, r);
    EXPECT_EQ(r.session, nullptr) << "the request must not keep a pointer to a dead session";
    a.status = w.status();
    a.body = w.body();
    a.headers = w.header();
    for (auto v : w.header().values("Set-Cookie")) a.setCookies.emplace_back(v);
    for (const auto& c : a.setCookies) {
      if (c == kDeleting) {
        cookie.reset();
      } else if (c.starts_with("portal_session=")) {
        cookie = c.substr(15, c.find(';') - 15);
      }
    }
    return a;
  }

  // Handlers of the kinds a portal has.
  static void page(http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write("<p>page</p>");
  }
  static void staticFile(http::ResponseWriter& w, http::Request&) {
    w.header().set("Content-Type", "text/css; charset=utf-8");
    w.write("body{}");
  }
  static void signIn(http::ResponseWriter& w, http::Request& r) {
    auto& s = of(r);
    ASSERT_TRUE(s.renewToken());
    ASSERT_TRUE(s.putObject("user", std::string("\x01user-record\xff", 13)));
    http::redirect(w, r, "/overview", 303);
  }
  // Records whether the visitor is signed in.
  http::Handler checkUser() {
    return [this](http::ResponseWriter& w, http::Request& r) {
      auto user = of(r).getObject("user");
      ASSERT_TRUE(user) << user.error();
      signedIn = user->has_value();
      if (signedIn) {
        EXPECT_EQ(**user, std::string("\x01user-record\xff", 13));
      }
      w.write("ok");
    };
  }

  TimePoint now = TimePoint{} + 480'000h;
  std::optional<std::string> cookie;
  std::vector<std::string> logs;
  bool signedIn = false;
};

TEST_F(LayerTest, FirstVisitGetsACookieOnEveryKindOfAnswer) {
  Manager m = makeManager();
  const std::pair<const char*, http::Handler> kinds[] = {
      {"page", page},
      {"static file", staticFile},
      {"404", [](http::ResponseWriter& w, http::Request& r) { http::notFound(w, r); }},
      {"nothing written", [](http::ResponseWriter&, http::Request&) {}},
  };
  for (const auto& [what, handler] : kinds) {
    cookie.reset();
    Answer a = visit(m, handler);
    ASSERT_EQ(a.setCookies.size(), 1u) << what;
    const std::string& c = a.setCookies[0];
    EXPECT_TRUE(c.starts_with("portal_session=")) << c;
    EXPECT_TRUE(c.ends_with("; Path=/; HttpOnly; SameSite=Lax")) << c;
    EXPECT_EQ(c.find("Expires"), std::string::npos) << c;
    EXPECT_EQ(c.find("Max-Age"), std::string::npos) << c;
    EXPECT_EQ(c.find("Secure"), std::string::npos) << c;
    ASSERT_TRUE(cookie);
    EXPECT_EQ(std::count(cookie->begin(), cookie->end(), '|'), 2) << *cookie;
  }
  cookie.reset();
  Answer a = visit(m, [](http::ResponseWriter& w, http::Request& r) { http::notFound(w, r); });
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "404 page not found\n");
  a = visit(m, staticFile);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "body{}");
  EXPECT_EQ(a.headers.get("Content-Type"), "text/css; charset=utf-8");
  EXPECT_TRUE(logs.empty());
}

TEST_F(LayerTest, WithoutIdleTimeoutOnlyAChangedSessionIsWritten) {
  ManagerOptions options;
  options.clock = [this] { return now; };
  Manager m(CookieStore(keys('a')), 0min, 3h, options);
  EXPECT_TRUE(visit(m, page).setCookies.empty());

  Answer a = visit(m, [](http::ResponseWriter&, http::Request& r) {
    ASSERT_TRUE(of(r).putString("loginMessage", "x"));
  });
  ASSERT_EQ(a.setCookies.size(), 1u);
  // No idle bound: the token lives until the deadline.
  auto deadline =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now + 3h).time_since_epoch());
  EXPECT_NE(a.setCookies[0].find("|" + std::to_string(deadline.count()) + "|"), std::string::npos)
      << a.setCookies[0];

  now += 10min;
  EXPECT_TRUE(visit(m, page).setCookies.empty());
  std::string shown;
  a = visit(m, [&](http::ResponseWriter&, http::Request& r) {
    shown = of(r).popString("loginMessage").value();
  });
  EXPECT_EQ(shown, "x");
  EXPECT_EQ(a.setCookies.size(), 1u);
}

TEST_F(LayerTest, SecureOptionMarksBothCookies) {
  Manager m = makeManager('a', true);
  Answer a = visit(m, page);
  ASSERT_EQ(a.setCookies.size(), 1u);
  EXPECT_TRUE(a.setCookies[0].ends_with("; HttpOnly; SameSite=Lax; Secure")) << a.setCookies[0];
  a = visit(m, [](http::ResponseWriter& w, http::Request& r) { ASSERT_TRUE(of(r).destroy(w)); });
  ASSERT_EQ(a.setCookies.size(), 1u);
  EXPECT_EQ(a.setCookies[0], kDeleting + "; Secure");
}

TEST_F(LayerTest, MessageSurvivesUntilTaken) {
  Manager m = makeManager();
  visit(m, [](http::ResponseWriter& w, http::Request& r) {
    ASSERT_TRUE(of(r).putString("loginMessage", "you must login to access this page"));
    http::redirect(w, r, "/", 303);
  });
  visit(m, staticFile, "/static/css/site.css");
  now += 5min;
  visit(m, [](http::ResponseWriter&, http::Request& r) {
    EXPECT_EQ(of(r).popString("otherMessage").value(), std::string());
  });
  visit(m, staticFile, "/static/js/app.js");

  std::vector<std::string> shown;
  auto landing = [&](http::ResponseWriter& w, http::Request& r) {
    auto msg = of(r).popString("loginMessage");
    ASSERT_TRUE(msg);
    shown.push_back(*msg);
    w.write("landing");
  };
  visit(m, landing);
  visit(m, landing);
  EXPECT_EQ(shown, (std::vector<std::string>{"you must login to access this page", ""}));
}

TEST_F(LayerTest, SignedInUserAndDeadlineTravelInTheCookie) {
  Manager m = makeManager();
  TimePoint signInTime = now;
  visit(m, signIn);
  std::int64_t deadline = 0;
  now += 10min;
  Answer a = visit(m, [&](http::ResponseWriter& w, http::Request& r) {
    deadline = of(r).deadlineNanos();
    checkUser()(w, r);
  });
  EXPECT_TRUE(signedIn);
  EXPECT_EQ(deadline, std::chrono::duration_cast<std::chrono::nanoseconds>(
                          (signInTime + 3h).time_since_epoch())
                          .count());
  // Re-issued with the idle expiry, well before the deadline.
  auto fields = a.setCookies.at(0);
  auto expiry =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now + 30min).time_since_epoch());
  EXPECT_NE(fields.find("|" + std::to_string(expiry.count()) + "|"), std::string::npos) << fields;
}

TEST_F(LayerTest, TamperedCookieSignsOutSilently) {
  Manager m = makeManager();
  visit(m, signIn);
  ASSERT_TRUE(cookie);
  const std::string good = *cookie;
  const auto bar1 = good.find('|');
  const auto bar2 = good.rfind('|');
  auto flipped = [&](std::size_t i) {
    std::string t = good;
    t[i] = t[i] == 'A' ? 'B' : 'A';
    return t;
  };
  const std::pair<const char*, std::string> cases[] = {
      {"field 1", flipped(bar1 / 2)},
      {"field 3", flipped(bar2 + 5)},
      {"field 1 end", flipped(bar1 - 1)},
      {"field 3 end", flipped(good.size() - 1)},
  };
  for (const auto& [what, bad] : cases) {
    cookie = bad;
    Answer a = visit(m, checkUser());
    EXPECT_TRUE(a.ran) << what;
    EXPECT_FALSE(signedIn) << what;
    EXPECT_EQ(a.status, 200) << what;
    EXPECT_EQ(a.setCookies.size(), 1u) << what;
  }
  cookie = good;
  visit(m, checkUser());
  EXPECT_TRUE(signedIn) << "control: the untouched cookie still works";
  EXPECT_TRUE(logs.empty());
}

TEST_F(LayerTest, KeyChangeSignsOutSilently) {
  visit(makeManager('a'), signIn);
  visit(makeManager('a'), checkUser());
  EXPECT_TRUE(signedIn);
  Answer a = visit(makeManager('q'), checkUser());
  EXPECT_TRUE(a.ran);
  EXPECT_FALSE(signedIn);
  EXPECT_TRUE(logs.empty());
}

TEST_F(LayerTest, RotatedKeysKeepTheCustomerAndResealWithTheNewPair) {
  auto withKeys = [this](char current, std::vector<KeySet> older) {
    ManagerOptions options;
    options.clock = [this] { return now; };
    return Manager(CookieStore(keys(current), std::move(older)), 30min, 3h, options);
  };
  visit(withKeys('a', {}), signIn);
  const std::string sealedWithOld = *cookie;
  // During the rotation: 'q' is current, 'a' is only read.
  Manager rotating = withKeys('q', {keys('a')});
  Answer a = visit(rotating, checkUser());
  EXPECT_TRUE(signedIn);
  ASSERT_EQ(a.setCookies.size(), 1u);
  ASSERT_NE(*cookie, sealedWithOld);
  // The re-sealed cookie opens with the new pair alone.
  visit(withKeys('q', {}), checkUser());
  EXPECT_TRUE(signedIn);
  // Once the old pair is removed, a cookie still sealed with it is a new session.
  cookie = sealedWithOld;
  Answer removed = visit(withKeys('q', {}), checkUser());
  EXPECT_TRUE(removed.ran);
  EXPECT_FALSE(signedIn);
  EXPECT_TRUE(logs.empty());
}

TEST_F(LayerTest, IdleFor31MinutesSignsOut) {
  Manager m = makeManager();
  visit(m, signIn);
  now += 29min + 59s;
  visit(m, checkUser());
  EXPECT_TRUE(signedIn);
  now += 31min;
  visit(m, checkUser());
  EXPECT_FALSE(signedIn);
}

TEST_F(LayerTest, ActiveVisitorSignedOutAfterThreeHours) {
  Manager m = makeManager();
  TimePoint signInTime = now;
  visit(m, signIn);
  for (int minutes = 10; minutes <= 170; minutes += 10) {
    now = signInTime + std::chrono::minutes(minutes);
    visit(m, checkUser());
    ASSERT_TRUE(signedIn) << minutes;
  }
  now = signInTime + 3h + 1s;
  visit(m, checkUser());
  EXPECT_FALSE(signedIn);
}

TEST_F(LayerTest, SigningInAgainRestartsTheLifetime) {
  Manager m = makeManager();
  TimePoint first = now;
  visit(m, signIn);
  now = first + 2h;
  visit(m, signIn);
  for (int minutes = 130; minutes <= 290; minutes += 20) {
    now = first + std::chrono::minutes(minutes);
    visit(m, checkUser());
    ASSERT_TRUE(signedIn) << minutes;
  }
  now = first + 5h + 1s;
  visit(m, checkUser());
  EXPECT_FALSE(signedIn);
}

TEST_F(LayerTest, DestroySendsOnlyTheDeletingCookieAndFreezesTheSession) {
  Manager m = makeManager();
  visit(m, signIn);
  visit(m, [](http::ResponseWriter&, http::Request& r) {
    ASSERT_TRUE(of(r).putString("loginIMessage", "pending"));
  });

  Answer a = visit(m, [](http::ResponseWriter& w, http::Request& r) {
    Session& s = of(r);
    ASSERT_TRUE(s.destroy(w));
    EXPECT_TRUE(s.written());
    EXPECT_TRUE(s.data().empty());
    EXPECT_FALSE(s.putString("loginMessage", "x"));
    EXPECT_FALSE(s.putObject("user", "x"));
    EXPECT_FALSE(s.popString("loginIMessage"));
    EXPECT_FALSE(s.renewToken());
    EXPECT_FALSE(s.clear());
    auto again = s.destroy(w);
    ASSERT_FALSE(again);
    EXPECT_FALSE(again.error().empty());
    EXPECT_TRUE(s.data().empty()) << "failed operations change nothing";
    http::redirect(w, r, "/", 303);
  });
  EXPECT_EQ(a.status, 303);
  EXPECT_EQ(a.headers.get("Location"), "/");
  EXPECT_EQ(a.setCookies, std::vector<std::string>{kDeleting});
  EXPECT_FALSE(cookie);

  visit(m, checkUser());
  EXPECT_FALSE(signedIn);
}

TEST_F(LayerTest, FailedChangeLeavesDataUntouched) {
  Manager m = makeManager();
  visit(m, [](http::ResponseWriter&, http::Request& r) {
    ASSERT_TRUE(of(r).putString("settingsError", "keep"));
  });
  visit(m, [](http::ResponseWriter& w, http::Request& r) {
    Session& s = of(r);
    ASSERT_TRUE(s.destroy(w));
    EXPECT_FALSE(s.putString("settingsError", "changed"));
    EXPECT_TRUE(s.data().empty());
  });
}

TEST_F(LayerTest, SignedButUndecodablePayloadAnswers500WithoutRunningTheHandler) {
  Manager m = makeManager();
  CookieStore sameKeys(keys('a'));
  auto expiry =
      std::chrono::duration_cast<std::chrono::nanoseconds>((now + 10min).time_since_epoch())
          .count();
  const std::string payloads[] = {
      "not json",
      "",
      "{\"data\":{\"user\":42},\"deadline\":1}",
      "{\"data\":{},\"deadline\":\"soon\"}",
  };
  for (const auto& payload : payloads) {
    auto token = sameKeys.encode("portal_session", payload, expiry);
    ASSERT_TRUE(token);
    cookie = *token;
    logs.clear();
    Answer a = visit(m, page);
    EXPECT_FALSE(a.ran) << payload;
    EXPECT_EQ(a.status, 500) << payload;
    EXPECT_EQ(a.body, "Internal Server Error\n");
    EXPECT_TRUE(a.setCookies.empty());
    ASSERT_EQ(logs.size(), 1u) << payload;
    EXPECT_NE(logs[0].find("session payload"), std::string::npos) << logs[0];
    EXPECT_EQ(logs[0].find("[ERROR]"), std::string::npos) << "a plain line: " << logs[0];
  }
}

TEST_F(LayerTest, GarbageCookiesGiveANewEmptySession) {
  Manager m = makeManager();
  const std::string values[] = {
      "",
      "garbage",
      "a|b|c",
      "||",
      "a|b|c|d",
      "%%%|123|%%%",
      std::string(5000, 'A'),
      std::string(4000, 'A') + "|1|" + std::string(43, 'A'),
      "\"quoted|1|x\"",
  };
  for (const auto& v : values) {
    cookie = v;
    Answer a = visit(m, [](http::ResponseWriter& w, http::Request& r) {
      EXPECT_TRUE(of(r).data().empty());
      EXPECT_FALSE(of(r).modified());
      w.write("fine");
    });
    EXPECT_TRUE(a.ran) << v.substr(0, 40);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.setCookies.size(), 1u);
  }
  EXPECT_TRUE(logs.empty());
}

TEST_F(LayerTest, CookieThatCannotBeBuiltReplacesTheAnswerWith500) {
  Manager m = makeManager();
  Answer a = visit(m, [](http::ResponseWriter& w, http::Request& r) {
    ASSERT_TRUE(of(r).putString("errorMessage", std::string(5000, 'm')));
    w.writeHeader(201);
    w.write("the handler's page");
  });
  EXPECT_TRUE(a.ran);
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "Internal Server Error\n");
  EXPECT_TRUE(a.setCookies.empty());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("encoded token length exceeded 4096 characters"), std::string::npos);
}

TEST_F(LayerTest, AbandonedRequestGetsNoCookie) {
  Manager m = makeManager();
  Answer a = visit(m, [](http::ResponseWriter& w, http::Request&) { w.abandon("template"); });
  EXPECT_TRUE(a.setCookies.empty());
  EXPECT_EQ(a.status, 0);
}

TEST_F(LayerTest, HandlerHeadersPassThroughAndStatusIsKept) {
  Manager m = makeManager();
  Answer a = visit(m, [](http::ResponseWriter& w, http::Request& r) {
    w.header().set("X-Frame-Options", "DENY");
    http::error(w, "method not allowed", 405);
    (void)r;
  });
  EXPECT_EQ(a.status, 405);
  EXPECT_EQ(a.body, "method not allowed\n");
  EXPECT_EQ(a.headers.get("X-Frame-Options"), "DENY");
  EXPECT_EQ(a.setCookies.size(), 1u);
}

TEST(SessionOf, OutsideTheLayerIsAProgrammingError) {
  http::Request r;
  EXPECT_DEATH(of(r), "no session");
}

}  // namespace
}  // namespace session
