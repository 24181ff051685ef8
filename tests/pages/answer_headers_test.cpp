// Headers every kind of answer carries: no type sniffing anywhere, and nothing that may
// hold account data or a one-time message kept by a cache.
#include <filesystem>
#include <fstream>

#include "http/decoding.hpp"
#include "pages/portal_fixture.hpp"

namespace pagetest {
namespace {

using AnswerHeadersTest = PortalTest;

TEST_F(AnswerHeadersTest, PagesRedirectsAndErrorsAreNeverStoredStaticFilesAre) {
  auto b = browser();
  signIn(b);
  reply(R"({"error":0,"name":"Alice"})");
  struct Case {
    std::string name;
    Response r;
    int status;
    std::string cacheControl;
  };
  // Each request is sent while its row is added; the loop below only checks stored responses.
  std::vector<Case> cases;
  cases.push_back({"landing page", browser().get("/"), 200, "no-store"});
  cases.push_back({"account page", b.get("/overview"), 200, "no-store"});
  cases.push_back({"redirect with a one-time message",
                   browser().post("/login", form({{"portal", ""}})), 303, "no-store"});
  cases.push_back({"page error", b.get("/no-such-page"), 404, "no-store"});
  cases.push_back({"method error", browser().get("/login"), 405, "no-store"});
  cases.push_back({"static file", browser().get("/static/css/site.css"), 200,
                   "max-age=86400"});
  // The empty string expects no Cache-Control value: a 404 under /static/ gets neither the file
  // lifetime nor the no-store of the page 404 above.
  cases.push_back({"missing static file", browser().get("/static/css/none.css"), 404, ""});
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.status, c.status) << c.name;
    EXPECT_EQ(c.r.header("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(c.r.header("Cache-Control"), c.cacheControl) << c.name;
  }
  // A static file keeps its validator, so browsers revalidate it cheaply.
  auto css = browser().get("/static/css/site.css");
  // The next request sends this value back, so without it the 304 check would mean nothing.
  ASSERT_FALSE(css.header("Last-Modified").empty());
  auto again = browser().send("GET", "/static/css/site.css", {}, {},
                              {{"If-Modified-Since", css.header("Last-Modified")}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.header("Cache-Control"), "max-age=86400") << "a revalidated file lives again";
}

TEST_F(AnswerHeadersTest, StaticMaxAgeSetsTheLifetimeAndZeroLeavesItOut) {
  // 600 must give "max-age=600", while 0 must give no value rather than "max-age=0". The explicit
  // types make both pairs the same type, which the braced list needs.
  for (auto [age, want] : {std::pair{std::int64_t{600}, std::string("max-age=600")},
                           std::pair{std::int64_t{0}, std::string()}}) {
    settings().StaticMaxAge = age;
    apply();
    auto css = browser().get("/static/css/site.css");
    EXPECT_EQ(css.status, 200);
    EXPECT_EQ(css.header("Cache-Control"), want) << age;
    EXPECT_FALSE(css.header("Last-Modified").empty()) << "validators kept";
  }
}

}  // namespace
}  // namespace pagetest

namespace pagetest {
namespace {

namespace fs = std::filesystem;

// Replaces a file that already exists. Binary mode keeps the bytes equal to `content`, which the
// body comparisons rely on.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A copy of the test site whose help page is large enough to compress and names a
// stylesheet through `asset`.
class LightPagesTest : public PortalTest {
 protected:
  void SetUp() override {
    PortalTest::SetUp();
    // The process id keeps test processes running at once apart. Leftovers under the same name are
    // removed first, since fs::copy without an overwrite option fails on files that exist.
    base = fs::temp_directory_path() / ("pages-light-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::copy(PORTAL_SOURCE_DIR "/tests/pages/site", base, fs::copy_options::recursive);
    // Counting from 100000 keeps each colour at six digits. The 200 rules come to about 5 KB of
    // repetitive text.
    for (int i = 0; i < 200; ++i) css += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + i) + "; }\n";
    writeFile(base / "static/css/big.css", css);
    help("<link rel=\"stylesheet\" href=\"{{asset \"css/big.css\"}}\">");
    // Set once the copied tree and both generated files are in place; apply() then puts it in
    // force.
    settings().BaseDir = base.string() + "/";
    apply();
  }
  void TearDown() override {
    PortalTest::TearDown();
    fs::remove_all(base);
  }
  // Rewrites the help page with `head` placed unescaped in the template, so an {{asset}} action in
  // it is run. The 100 paragraphs add about 4 KB, well over the 2048 bytes one test asserts. Tests
  // call this again midway without apply() and expect the next request to show the new page.
  void help(std::string_view head) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "<p>Question " + std::to_string(i) + ": how do I buy credit?</p>\n";
    writeFile(base / "static/help.html",
              "{{define \"content\"}}" + std::string(head) + "\n" + text + "{{end}}");
  }
  // The stylesheet's URL as the help page names it.
  std::string cssURL() {
    auto page = browser().get("/help");
    auto at = page.body.find("/static/css/big.css");
    if (at == std::string::npos) return {};
    // Cuts at the closing quote of the attribute, so a ?v= query stays part of the result.
    return page.body.substr(at, page.body.find('"', at) - at);
  }
  static Response getWith(const std::string& target, std::string_view acceptEncoding) {
    std::vector<std::pair<std::string, std::string>> extra;
    // An empty argument sends no Accept-Encoding field at all, not an empty one.
    if (!acceptEncoding.empty()) extra.emplace_back("Accept-Encoding", std::string(acceptEncoding));
    return browser().send("GET", target, {}, {}, extra);
  }
  static auto headersOf(const Response& r) {
    auto h = r.headers;
    // Date and Set-Cookie may differ between two equal requests; the rest, Content-Length and Vary
    // included, must match.
    std::erase_if(h, [](const auto& f) { return f.first == "Date" || f.first == "Set-Cookie"; });
    return h;
  }

  fs::path base;
  // Stays as SetUp wrote it, even after a test edits big.css on disk.
  std::string css;
};

TEST_F(LightPagesTest, PagesAreCompressedWhereAcceptedAndOtherwiseSentAsBefore) {
  auto plain = getWith("/help", "");
  ASSERT_EQ(plain.status, 200);
  // Guards the premise: a small page is sent unencoded, like the landing page below, and the gzip
  // and br checks would then fail for the wrong reason.
  ASSERT_GT(plain.body.size(), 2048u);
  EXPECT_EQ(plain.header("Content-Encoding"), "");
  // Needed on the plain answer too, or a shared cache could hand it to clients whatever encoding
  // they ask for.
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("Content-Length"), std::to_string(plain.body.size()));
  // Four ways to end up with the plain page: no coding named, both refused by q=0, all refused by
  // the wildcard, and a coding the server is not expected to produce.
  for (const char* refusing : {"identity", "gzip;q=0, br;q=0", "*;q=0", "compress"}) {
    auto r = getWith("/help", refusing);
    EXPECT_EQ(r.body, plain.body) << refusing;
    EXPECT_EQ(headersOf(r), headersOf(plain)) << refusing;
  }
  for (const char* coding : {"gzip", "br"}) {
    auto r = getWith("/help", coding);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Encoding"), coding);
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_LT(r.body.size(), plain.body.size() / 2);
    EXPECT_EQ(testhttp::decodeBody(coding, r.body), plain.body) << coding;
  }
  // Small pages and the plain-text errors stay as they are.
  auto landing = getWith("/", "gzip, br");
  EXPECT_EQ(landing.status, 200);
  EXPECT_EQ(landing.header("Content-Encoding"), "");
  // No Vary, as the answer does not depend on Accept-Encoding.
  EXPECT_EQ(landing.header("Vary"), "");
  auto missing = getWith("/no-such-page", "gzip, br");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "404 page not found\n");
  EXPECT_EQ(missing.header("Vary"), "");
  // Static files of the site are encoded too.
  auto file = getWith("/static/css/big.css", "gzip");
  EXPECT_EQ(file.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(testhttp::decodeBody(file.header("Content-Encoding"), file.body), css);
}

TEST_F(LightPagesTest, AssetURLsCarryTheFilesVersionAndOnlyThatIsImmutable) {
  std::string url = cssURL();
  // Must hold before the next line: with no "?v=", find() gives npos, npos + 3 wraps to 2, and
  // `version` would be most of the URL.
  ASSERT_TRUE(url.starts_with("/static/css/big.css?v=")) << url;
  std::string version = url.substr(url.find("?v=") + 3);
  EXPECT_EQ(version.size(), 8u);
  EXPECT_EQ(cssURL(), url) << "unchanged file, same URL";
  const std::string immutable = "public, max-age=31536000, immutable";
  struct Case {
    std::string target;
    std::string cacheControl;
  };
  // Only the current version under the name v earns the year-long lifetime. A wrong version, or
  // the right one under x, still gets the file, with the ordinary lifetime.
  const Case before[] = {
      {url, immutable},
      {"/static/css/big.css", "max-age=86400"},
      {"/static/css/big.css?v=00000000", "max-age=86400"},
      {"/static/css/big.css?x=" + version, "max-age=86400"},
  };
  for (const auto& c : before) {
    auto r = browser().get(c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, css) << c.target;
    EXPECT_EQ(r.header("Cache-Control"), c.cacheControl) << c.target;
  }
  auto revalidated = browser().send("GET", url, {}, {},
                                    {{"If-Modified-Since", browser().get(url).header("Last-Modified")}});
  EXPECT_EQ(revalidated.status, 304);
  EXPECT_EQ(revalidated.header("Cache-Control"), immutable);

  // An edit shows at once: a new URL, and the old one is no longer immutable.
  writeFile(base / "static/css/big.css", css + ".edited { color: red; }\n");
  // No apply() since the edit, so the version has to follow the file on disk by itself.
  std::string edited = cssURL();
  EXPECT_NE(edited, url);
  ASSERT_TRUE(edited.starts_with("/static/css/big.css?v="));
  auto fresh = browser().get(edited);
  EXPECT_EQ(fresh.header("Cache-Control"), immutable);
  EXPECT_NE(fresh.body.find(".edited"), std::string::npos);
  auto old = browser().get(url);
  // The old URL now serves the new content. Marked immutable, it would pin those bytes in caches
  // under a version they don't belong to.
  EXPECT_EQ(old.header("Cache-Control"), "max-age=86400");
  EXPECT_NE(old.body.find(".edited"), std::string::npos);

  // StaticMaxAge 0 leaves plain URLs without a lifetime; a versioned one keeps its year.
  settings().StaticMaxAge = 0;
  apply();
  EXPECT_EQ(browser().get("/static/css/big.css").header("Cache-Control"), "");
  // Asks for the URL again, because the edit above made `url` outdated.
  EXPECT_EQ(browser().get(cssURL()).header("Cache-Control"), immutable);
}

TEST_F(LightPagesTest, AssetOfAMissingFileOrOutsideTheTrees) {
  help("<link href=\"{{asset \"css/none.css\"}}\">");
  EXPECT_NE(browser().get("/help").body.find("href=\"/static/css/none.css\""), std::string::npos)
      << "a missing file keeps its plain URL";
  // "css/../../x" starts inside and climbs out: the first .. undoes css, the second leaves the
  // root. "error.html" and "static" hold no .. and must be refused too.
  for (const char* outside : {"../help.html", "error.html", "css/../../x", "static"}) {
    help("{{asset \"" + std::string(outside) + "\"}}");
    auto r = browser().get("/help");
    EXPECT_EQ(r.status, 500) << outside;
    // The text shows that the 500 came from the asset call and not from some other template error.
    EXPECT_NE(r.body.find("asset: "), std::string::npos) << r.body;
  }
}

}  // namespace
}  // namespace pagetest
