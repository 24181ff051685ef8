/*
 * Serves real files from temporary directories and checks the answers, partly over a socket
 * through a TestServer and partly by calling a handler with a Request and a ResponseWriter. Each
 * fixture builds its own directory, named after the process and the test, and removes it at the
 * end. Modification times are set by hand where a test compares dates. A settle time of zero lets
 * the server keep a file right after it is written, so the same files can be tested both from
 * memory and read afresh. The FileCache tests go below the server and check bounds, eviction and
 * simultaneous misses.
 */
#include "http/static_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "http/router.hpp"
#include "decoding.hpp"
#include "raw_client.hpp"
#include "test_server.hpp"

namespace {

namespace fs = std::filesystem;
using testhttp::TestServer;

// An ofstream does not create directories, so the parents are made first. An existing file is
// truncated in place and keeps its inode. The temporary stream closes at the end of its statement,
// so the content can be read by the time this returns.
void writeFile(const fs::path& p, std::string_view content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The range tests spell out offsets and the total of 25, with 24 as the last byte, so a change of
// length here breaks them.
const std::string css = "body { color: #123456; }\n";  // 25 bytes
// Tests look for the word TOPSECRET in bodies to detect a leak, so it must not occur in a file
// that may be served.
const std::string secret = "TOPSECRET outside the trees\n";
constexpr std::time_t fileTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT

// The deployment's layout: BaseDir holds static/{css,js,img,portal}, served as four
// trees, and a catch-all that only names the path. Every case runs twice: as deployed,
// where the files just written are read per request, and with files kept in memory
// from their first request on.
class StaticTrees : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterized test holds a slash, as in RangeRequests/Kept, which would add a
    // directory level to the path.
    std::replace(name.begin(), name.end(), '/', '-');
    base = fs::temp_directory_path() / ("http-static-" + std::to_string(::getpid()) + "-" + name);
    // Process ids are reused, so a directory left by an aborted run could otherwise mix its files
    // into this one.
    fs::remove_all(base);
    writeFile(base / "static/css/site.css", css);
    writeFile(base / "static/css/sub/index.html", "<p>sub index</p>");
    writeFile(base / "static/css/list/b.txt", "b");
    writeFile(base / "static/css/list/<a&\"q\">.txt", "a");
    writeFile(base / "static/css/list/c:d.txt", "c");
    fs::create_directories(base / "static/css/list/dir");
    writeFile(base / "static/css/noext", "\x89PNG\x0D\x0A\x1A\x0A....");
    writeFile(base / "static/portal/default/theme.tpl", "{{define \"theme\"}}{{end}}");
    writeFile(base / "static/secret.txt", secret);
    writeFile(base / "secret.txt", secret);
    // Both links lie inside the css tree but lead out of it: link.txt to a file in the base
    // directory, and up to the base directory itself. The second makes a loop on disk, which the
    // iterator below does not enter because it does not follow directory links by default.
    fs::create_symlink(base / "secret.txt", base / "static/css/link.txt");
    fs::create_directory_symlink(base, base / "static/css/up");
    // Times are set only after everything is created, since adding an entry to a directory changes
    // that directory's own time. Directories are included, which lets ConditionalRequests expect a
    // 304 for a listing.
    for (auto& e : fs::recursive_directory_iterator(base)) {
      // Setting the time of a link would change its target instead. The target secret.txt is a
      // regular entry and gets its turn by itself.
      if (e.is_symlink()) continue;
      // The file clock may count from another epoch than the system clock, so the time_t is
      // converted and not used as a raw count.
      auto t =
          fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(fileTime));
      fs::last_write_time(e.path(), t);
    }

    std::string baseDir = base.string() + "/";
    for (const char* tree : {"css", "js", "img", "portal"}) {
      std::string pattern = "/static/" + std::string(tree) + "/";
      http::FileCacheOptions options;
      // With false, the options keep their default settle time, under which files as new as these
      // are not kept.
      if (GetParam()) options.settle = std::chrono::nanoseconds(0);
      // The file server sees only what follows the pattern: /static/css/site.css reaches it as
      // site.css and is looked up under static/css.
      router.handle(pattern, http::stripPrefix(
                                 pattern, http::fileServer(baseDir + "static/" + tree, options)));
    }
    // This pattern takes whatever no tree claims, so it has to refuse everything but / itself.
    // Without the check, /static/secret.txt would answer 200 with the landing text.
    router.handle("/", [](http::ResponseWriter& w, http::Request& r) {
      if (r.path != "/") return http::notFound(w, r);
      w.write("landing");
    });
    server = std::make_unique<TestServer>(router.handler());
  }
  void TearDown() override {
    // The server goes before the directory that its handlers read from.
    server.reset();
    fs::remove_all(base);
  }
  std::optional<testhttp::RawResponse> get(std::string target, std::string headers = "") {
    return testhttp::get(server->port(), target, headers);
  }
  // The headers are spliced into the request as they are, so each one passed in must end in CRLF.
  // The last argument marks a HEAD request, whose answer can announce a Content-Length without
  // sending a body.
  std::optional<testhttp::RawResponse> send(std::string method, std::string target,
                                            std::string headers = "") {
    return testhttp::roundTrip(
        server->port(),
        method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers + "Connection: close\r\n\r\n",
        method == "HEAD");
  }

  fs::path base;
  // Declared before the server, so it is destroyed after the server that uses its handler.
  http::Router router;
  std::unique_ptr<TestServer> server;
};

TEST_P(StaticTrees, ServesFilesWithTypeAndDate) {
  struct Case {
    const char* target;
    const char* type;
  };
  const Case cases[] = {
      {"/static/css/site.css", "text/css; charset=utf-8"},
      {"/static/portal/default/theme.tpl", "text/plain; charset=utf-8"},
      {"/static/css/noext", "image/png"},  // sniffed
      {"/static/css/sub/", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, 200) << c.target;
    EXPECT_EQ(r->header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r->header("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT") << c.target;
    EXPECT_EQ(r->header("Accept-Ranges"), "bytes") << c.target;
  }
  EXPECT_EQ(get("/static/css/site.css")->body, css);
  EXPECT_EQ(get("/static/css/sub/")->body, "<p>sub index</p>");
}

TEST_P(StaticTrees, RoutesRedirectsAndNotFound) {
  // A null body means that the body is not compared, while an empty string demands an empty one.
  // An empty location demands that the Location header reads as empty.
  struct Case {
    const char* target;
    int status;
    const char* location;
    const char* body;
  };
  // Redirects that add the slash to a tree's root or clean the path give a full path. Those for
  // names within a tree are relative, as the prefix has been stripped there. A client resolves
  // them against the request: sub/ from /static/css/sub gives /static/css/sub/, ./ from
  // /static/css/sub/index.html gives /static/css/sub/, and ../site.css from /static/css/site.css/
  // gives /static/css/site.css. A query is carried over in both kinds.
  const Case cases[] = {
      {"/static/css", 301, "/static/css/", nullptr},
      {"/static/portal?x=1", 301, "/static/portal/?x=1", nullptr},
      {"/static/css/sub", 301, "sub/", ""},
      {"/static/css/sub?v=2", 301, "sub/?v=2", ""},
      {"/static/css/sub/index.html", 301, "./", ""},
      {"/static/css/site.css/", 301, "../site.css", ""},
      {"/static/./css/site.css", 301, "/static/css/site.css", nullptr},
      {"/static//css/site.css", 301, "/static/css/site.css", nullptr},
      {"/static/css/missing.css", 404, "", "404 page not found\n"},
      {"/static/js/", 404, "", "404 page not found\n"},  // the tree's directory is absent
      {"/static/", 404, "", "404 page not found\n"},     // not a tree: the catch-all
      {"/static/secret.txt", 404, "", "404 page not found\n"},
      {"/", 200, "", "landing"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
    EXPECT_EQ(r->header("Location"), c.location) << c.target;
    if (c.body) {
      EXPECT_EQ(r->body, c.body) << c.target;
    }
    if (c.status == 404) {
      EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// A name is escaped differently in its two places. In the href, quotes and angle brackets are
// percent-encoded, and the ampersand, which may stand in a URL path, is then escaped for HTML. In
// the link text all of these characters are escaped for HTML only.
TEST_P(StaticTrees, DirectoryListingEscapesNames) {
  auto r = get("/static/css/list/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(r->body.find("<a href=\"%3Ca&amp;%22q%22%3E.txt\">&lt;a&amp;&#34;q&#34;&gt;.txt</a>"),
            std::string::npos)
      << r->body;
  EXPECT_NE(r->body.find("<a href=\"b.txt\">b.txt</a>"), std::string::npos);
  // The leading ./ is needed because a browser would take c: at the start of a reference for a URL
  // scheme.
  EXPECT_NE(r->body.find("<a href=\"./c:d.txt\">c:d.txt</a>"), std::string::npos);
  EXPECT_NE(r->body.find("<a href=\"dir/\">dir/</a>"), std::string::npos);
  EXPECT_LT(r->body.find("b.txt"), r->body.find("c:d.txt"));
}

TEST_P(StaticTrees, ConditionalRequests) {
  const std::string same = "Tue, 14 Nov 2023 22:13:20 GMT";
  // HTTP dates count whole seconds, so this is the closest earlier date a client can name.
  const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT";
  const std::string after = "Wed, 15 Nov 2023 00:00:00 GMT";
  struct Case {
    const char* method;
    std::string headers;
    int status;
  };
  // The file's time equals same exactly. If-Modified-Since therefore gives 304 for that date or a
  // later one and the file for one second earlier, while If-Unmodified-Since gives 412 for the
  // earlier date. A date that cannot be parsed is ignored. A star matches the existing file:
  // If-None-Match then fails, with 304 for GET but 412 for POST, and If-Match succeeds, after
  // which the outdated If-Unmodified-Since no longer counts.
  const std::vector<Case> cases = {
      {"GET", "If-Modified-Since: " + same + "\r\n", 304},
      {"GET", "If-Modified-Since: " + after + "\r\n", 304},
      {"GET", "If-Modified-Since: " + before + "\r\n", 200},
      {"GET", "If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT\r\n", 304},  // RFC 850
      {"GET", "If-Modified-Since: Tue Nov 14 22:13:20 2023\r\n", 304},         // asctime
      {"GET", "If-Modified-Since: not a date\r\n", 200},
      {"HEAD", "If-Modified-Since: " + same + "\r\n", 304},
      {"POST", "If-Modified-Since: " + same + "\r\n", 200},  // only GET and HEAD
      {"GET", "If-Unmodified-Since: " + before + "\r\n", 412},
      {"GET", "If-Unmodified-Since: " + same + "\r\n", 200},
      {"GET", "If-None-Match: *\r\n", 304},
      {"POST", "If-None-Match: *\r\n", 412},
      // An entity tag never matches (none is sent), and it overrides the date.
      {"GET", "If-None-Match: \"abc\"\r\nIf-Modified-Since: " + same + "\r\n", 200},
      {"GET", "If-Match: \"abc\"\r\n", 412},
      {"GET", "If-Match: *\r\nIf-Unmodified-Since: " + before + "\r\n", 200},
  };
  for (const auto& c : cases) {
    auto r = send(c.method, "/static/css/site.css", c.headers);
    ASSERT_TRUE(r) << c.method << " " << c.headers;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.headers;
    // A 304 tells the client to use the copy it has, so neither a body nor the headers describing
    // one may come with it.
    if (c.status == 304) {
      EXPECT_EQ(r->body, "");
      EXPECT_FALSE(r->has("Content-Type"));
      EXPECT_FALSE(r->has("Content-Length"));
    }
    if (c.status == 200 && std::string(c.method) != "HEAD") {
      EXPECT_EQ(r->body, css);
    }
  }
  // A directory listing honours If-Modified-Since too.
  EXPECT_EQ(get("/static/css/list/", "If-Modified-Since: " + same + "\r\n")->status, 304);
}

TEST_P(StaticTrees, RangeRequests) {
  const std::string size = std::to_string(css.size());
  struct Case {
    std::string headers;
    int status;
    std::string contentRange;
    std::string body;
  };
  // Both ends of a range are inclusive, so 0-3 is four bytes. A suffix counts from the end: -4
  // starts at 25 - 4 = 21. An end past the file is cut to 24, and a suffix longer than the file
  // covers all of it, still with 206. A start at 25 or a suffix of zero overlaps nothing and gives
  // 416 with the size. Beside a range that does overlap, such a range is dropped, and the one left
  // is sent as a plain single range. Malformed headers give 416 without a Content-Range.
  const std::vector<Case> cases = {
      {"Range: bytes=0-3\r\n", 206, "bytes 0-3/" + size, css.substr(0, 4)},
      {"Range: bytes=5-\r\n", 206, "bytes 5-24/" + size, css.substr(5)},
      {"Range: bytes=-4\r\n", 206, "bytes 21-24/" + size, css.substr(21)},
      {"Range: bytes=-100\r\n", 206, "bytes 0-24/" + size, css},
      {"Range: bytes=20-1000\r\n", 206, "bytes 20-24/" + size, css.substr(20)},
      {"Range: bytes=25-\r\n", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"Range: bytes=-0\r\n", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"Range: bytes=-0,30-\r\n", 416, "bytes */" + size, "invalid range: failed to overlap\n"},
      {"Range: bytes=-0,0-1\r\n", 206, "bytes 0-1/" + size, css.substr(0, 2)},
      {"Range: bytes=4-2\r\n", 416, "", "invalid range\n"},
      {"Range: items=0-1\r\n", 416, "", "invalid range\n"},
      {"Range: bytes=x-1\r\n", 416, "", "invalid range\n"},
      // Overlapping ranges adding up to more than the file: the whole file.
      {"Range: bytes=0-20,1-24\r\n", 200, "", css},
      {"Range: bytes=0-3\r\nIf-Range: Tue, 14 Nov 2023 22:13:20 GMT\r\n", 206, "bytes 0-3/" + size,
       css.substr(0, 4)},
      {"Range: bytes=0-3\r\nIf-Range: Mon, 13 Nov 2023 22:13:20 GMT\r\n", 200, "", css},
      {"Range: bytes=0-3\r\nIf-Range: \"etag\"\r\n", 200, "", css},
  };
  for (const auto& c : cases) {
    auto r = get("/static/css/site.css", c.headers);
    ASSERT_TRUE(r) << c.headers;
    EXPECT_EQ(r->status, c.status) << c.headers;
    // An empty expectation covers both the whole-file answers and the malformed ranges, neither of
    // which may name a range.
    EXPECT_EQ(r->header("Content-Range"), c.contentRange) << c.headers;
    EXPECT_EQ(r->body, c.body) << c.headers;
  }
}

TEST_P(StaticTrees, MultipleRangesAreMultipart) {
  auto r = get("/static/css/site.css", "Range: bytes=0-3, 7-8\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 206);
  std::string type = r->header("Content-Type");
  const std::string prefix = "multipart/byteranges; boundary=";
  ASSERT_TRUE(type.starts_with(prefix)) << type;
  // The server picks the boundary, so the expected body can only be built from the one in the
  // answer.
  std::string b = type.substr(prefix.size());
  // The response's Content-Type is taken up by the multipart type, so each part repeats the file's
  // own type beside its range. The first delimiter has no CRLF in front, and the last one ends in
  // two more dashes. Content-Length has to count all of this framing, not just the six bytes of
  // file data.
  std::string want =
      "--" + b +
      "\r\nContent-Range: bytes 0-3/25\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" +
      css.substr(0, 4) + "\r\n--" + b +
      "\r\nContent-Range: bytes 7-8/25\r\nContent-Type: text/css; charset=utf-8\r\n\r\n" +
      css.substr(7, 2) + "\r\n--" + b + "--\r\n";
  EXPECT_EQ(r->body, want);
  EXPECT_EQ(r->header("Content-Length"), std::to_string(want.size()));
}

TEST_P(StaticTrees, AnyMethodIsServedAndHeadHasNoBody) {
  auto post = send("POST", "/static/css/site.css");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, css);
  auto head = send("HEAD", "/static/css/site.css");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD announces the size that a GET would send.
  EXPECT_EQ(head->header("Content-Length"), std::to_string(css.size()));
  EXPECT_EQ(head->header("Content-Type"), "text/css; charset=utf-8");
}

TEST_P(StaticTrees, NothingOutsideTheTreeIsEverServed) {
  // The targets climb by plain dot segments, by percent-encoded dots and slashes, by backslashes,
  // after a zero byte, through the two links and in the absolute form of a request target. The
  // last one is encoded twice: %252e decodes once to the harmless text %2e, and only a second
  // decoding would turn it into a dot.
  const char* targets[] = {
      "/static/css/../../secret.txt",
      "/static/css/../secret.txt",
      "/static/css/%2e%2e/%2e%2e/secret.txt",
      "/static/css/%2E%2E%2F%2E%2E%2Fsecret.txt",
      "/static/css/..%2f..%2fsecret.txt",
      "/static/css/..%5c..%5csecret.txt",
      "/static/css/..\\..\\secret.txt",
      "/static/css/%00../../secret.txt",
      "/static/css/site.css%00.txt",
      "/static/css/link.txt",
      "/static/css/up/secret.txt",
      "/static/css/up/static/secret.txt",
      "/static/css/up/",
      "http://t/static/css/../../secret.txt",
      "/static/css/%252e%252e/%252e%252e/secret.txt",
  };
  // The status is left open, as a 404 and a redirect to a cleaned path are both acceptable. What
  // counts is that neither the secret's text nor a listing that links to it comes back.
  for (const char* t : targets) {
    auto r = get(t);
    ASSERT_TRUE(r) << t;
    EXPECT_EQ(r->body.find("TOPSECRET"), std::string::npos) << t;
    EXPECT_EQ(r->body.find("href=\"secret.txt\""), std::string::npos) << t;  // no root listing
    if (r->status == 301) {
      // Following the redirect does not reach the file either.
      std::string loc = r->header("Location");
      // The location is used as the next request target as it stands, which works only for a full
      // path.
      ASSERT_TRUE(loc.starts_with("/")) << t << " -> " << loc;
      auto next = get(loc);
      ASSERT_TRUE(next) << loc;
      EXPECT_EQ(next->body.find("TOPSECRET"), std::string::npos) << loc;
    }
  }
}

TEST_P(StaticTrees, FileServerAloneRefusesClimbingPaths) {
  // Without the router's cleaning in front, the file server holds the line itself.
  auto files = http::fileServer(base.string() + "/static/css");
  // The first three paths climb in their text. The last two look harmless as text and leave the
  // tree only through a link on disk, so they can be refused only by looking at what the path
  // resolves to.
  for (const char* path :
       {"/../../secret.txt", "../secret.txt", "/./../secret.txt", "/link.txt", "/up/secret.txt"}) {
    http::Request r;
    r.method = "GET";
    r.path = path;
    http::ResponseWriter w;
    files(w, r);
    EXPECT_EQ(w.body().find("TOPSECRET"), std::string::npos) << path;
  }
  http::Request nul;
  nul.method = "GET";
  // The explicit length of 14 covers the nine characters of /site.css, the zero byte and .txt. A
  // plain literal would end at the zero and name the existing site.css.
  nul.path = std::string("/site.css\0.txt", 14);
  http::ResponseWriter w;
  files(w, nul);
  EXPECT_EQ(w.status(), 404);
}

// The returned word becomes the part of the test name after the slash. SetUp builds its directory
// name from it, so the two runs of a test never share files.
INSTANTIATE_TEST_SUITE_P(Files, StaticTrees, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Kept" : "ReadEachTime"; });

TEST(StripPrefix, RemovesOrRefuses) {
  std::string seen;
  auto h = http::stripPrefix("/static/css/", [&](http::ResponseWriter& w, http::Request& r) {
    // The prefix ends in a slash, so what remains has none in front. The path is shortened in the
    // caller's own request for the length of this call, which is why it is checked again
    // afterwards.
    seen = r.path;
    w.write("x");
  });
  http::Request r;
  r.path = "/static/css/a/b.css";
  http::ResponseWriter w;
  h(w, r);
  EXPECT_EQ(seen, "a/b.css");
  EXPECT_EQ(r.path, "/static/css/a/b.css");  // restored for the layers around
  // A path without the prefix is answered with 404. Had the inner handler run, its write would
  // have left a different status.
  http::Request other;
  other.path = "/elsewhere";
  http::ResponseWriter ow;
  h(ow, other);
  EXPECT_EQ(ow.status(), 404);
}

// The extension is compared without regard to case and looked for only in the last path element,
// so the dot in dir.d does not count. An empty string means that no type is known.
TEST(TypeByExtension, KnownAndUnknown) {
  EXPECT_EQ(http::typeByExtension("a/b/app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(http::typeByExtension("x.woff2"), "font/woff2");
  EXPECT_EQ(http::typeByExtension("logo.svg"), "image/svg+xml");
  EXPECT_EQ(http::typeByExtension("dir.d/file"), "");
  EXPECT_EQ(http::typeByExtension("file.unknown"), "");
}

}  // namespace

namespace {

// The file server with its memory: every change on disk shows on the next request.
class KeptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("http-kept-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // Four bytes matter here: later edits keep that length, so that the size alone cannot give a
    // change away.
    writeFile(root / "tree/a.css", "aaaa");
    writeFile(root / "outside.txt", "TOPSECRET");
    // No settling time, so that files written by the test are kept at once.
    files = http::fileServer((root / "tree").string(),
                             http::FileCacheOptions{.settle = std::chrono::nanoseconds(0)});
  }
  void TearDown() override { fs::remove_all(root); }

  // Holds copies, because the ResponseWriter the values come from ends with the call to get.
  struct Answer {
    int status;
    std::string body, lastModified, type;
  };
  // Calls the handler without a server or router. An empty ifModifiedSince leaves the header out
  // and does not send an empty one.
  Answer get(const std::string& path, std::string ifModifiedSince = "") {
    http::Request r;
    r.method = "GET";
    r.path = path;
    if (!ifModifiedSince.empty()) r.headers.set("If-Modified-Since", ifModifiedSince);
    http::ResponseWriter w;
    files(w, r);
    return {w.status(), w.body(), std::string(w.header().get("Last-Modified")),
            std::string(w.header().get("Content-Type"))};
  }
  void setTime(const fs::path& p, std::time_t t) {
    fs::last_write_time(p, fs::file_time_type::clock::from_sys(
                               std::chrono::system_clock::from_time_t(t)));
  }

  fs::path root;
  http::Handler files;
};

TEST_F(KeptFiles, EveryChangeOnDiskShowsOnTheNextRequest) {
  // Fixes the date before the first request, so that the Last-Modified strings can be written out
  // below.
  setTime(root / "tree/a.css", fileTime);
  auto first = get("/a.css");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "aaaa");
  EXPECT_EQ(first.type, "text/css; charset=utf-8");
  EXPECT_EQ(first.lastModified, "Tue, 14 Nov 2023 22:13:20 GMT");
  auto again = get("/a.css");  // from memory, alike
  EXPECT_EQ(again.body, "aaaa");
  EXPECT_EQ(again.lastModified, first.lastModified);
  EXPECT_EQ(get("/a.css", first.lastModified).status, 304);

  // Same size, new content and time.
  writeFile(root / "tree/a.css", "bbbb");
  // The size is still four bytes, so the change has to be noticed by the time stamps. Sixty
  // seconds also move the date visibly, from 22:13:20 to 22:14:20.
  setTime(root / "tree/a.css", fileTime + 60);
  auto edited = get("/a.css");
  EXPECT_EQ(edited.body, "bbbb");
  EXPECT_EQ(edited.lastModified, "Tue, 14 Nov 2023 22:14:20 GMT");
  EXPECT_EQ(get("/a.css", first.lastModified).status, 200) << "the old date no longer matches";

  // Another size.
  writeFile(root / "tree/a.css", "a longer file");
  EXPECT_EQ(get("/a.css").body, "a longer file");

  // Replaced by rename: another inode.
  get("/a.css");
  // The request just before loads the current file, so there is a kept version for the rename to
  // outdate. The later steps begin with such a request for the same reason.
  writeFile(root / "tree/new.css", "dddd");
  setTime(root / "tree/new.css", fileTime + 60);
  fs::rename(root / "tree/new.css", root / "tree/a.css");
  EXPECT_EQ(get("/a.css").body, "dddd");

  // Deleted, then created again.
  get("/a.css");
  // A kept version must not outlive its file: the path has to give 404 while it is gone, and the
  // new content once it is back.
  fs::remove(root / "tree/a.css");
  EXPECT_EQ(get("/a.css").status, 404);
  writeFile(root / "tree/a.css", "eeee");
  EXPECT_EQ(get("/a.css").body, "eeee");

  // Turned into a link that leaves the tree, or into a directory.
  get("/a.css");
  fs::remove(root / "tree/a.css");
  fs::create_symlink(root / "outside.txt", root / "tree/a.css");
  // Two wrong answers are possible here, the old content from memory and the link's target from
  // outside the tree. The 404 rules out both.
  auto escaped = get("/a.css");
  EXPECT_EQ(escaped.status, 404);
  EXPECT_EQ(escaped.body.find("TOPSECRET"), std::string::npos);
  fs::remove(root / "tree/a.css");
  fs::create_directory(root / "tree/a.css");
  // A directory asked for without its final slash is redirected, where a stale kept version would
  // have answered 200.
  EXPECT_EQ(get("/a.css").status, 301);
}

TEST_F(KeptFiles, AFileJustWrittenIsReadAgainUntilItSettles) {
  // With the default settling time, a file changed a moment ago is never trusted to
  // its time stamps: two writes within one clock tick could look alike.
  auto settled = http::fileServer((root / "tree").string());
  auto read = [&] {
    http::Request r;
    r.method = "GET";
    r.path = "/a.css";
    http::ResponseWriter w;
    settled(w, r);
    return w.body();
  };
  EXPECT_EQ(read(), "aaaa");
  // The file is rewritten in place with the same length, so inode and size stay as they were and
  // only the time stamps could differ.
  std::ofstream(root / "tree/a.css", std::ios::binary | std::ios::trunc) << "zzzz";
  EXPECT_EQ(read(), "zzzz");
  std::ofstream(root / "tree/a.css", std::ios::binary | std::ios::trunc) << "yyyy";
  EXPECT_EQ(read(), "yyyy");
}

TEST(FileCache, KeepsWithinItsBounds) {
  auto dir = fs::temp_directory_path() / ("http-cache-bounds-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // With files of five bytes, two fit into both limits, at 10 of 12 bytes and 2 of 2 entries, and
  // a third breaks both at once.
  http::FileCache cache(http::FileCacheOptions{.settle = std::chrono::nanoseconds(0),
                                               .maxFileBytes = 8,
                                               .maxBytes = 12,
                                               .maxEntries = 2});
  // Plays the part of the file server: it writes a file, takes its stat and offers the matching
  // content to the cache. ASSERT_EQ returns from the enclosing function on failure, so this lambda
  // must return nothing.
  auto keep = [&](const std::string& name, const std::string& content) {
    writeFile(dir / name, content);
    struct stat st {};
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    auto v = std::make_shared<http::FileVersion>();
    v->content = content;
    cache.keep((dir / name).string(), st, v);
  };
  // A lookup also counts as a use, so asking about an entry changes which one is evicted next. The
  // order of the checks below is part of the test.
  auto kept = [&](const std::string& name) { return cache.find((dir / name).string()) != nullptr; };
  keep("big", "123456789");  // over maxFileBytes
  EXPECT_FALSE(kept("big"));
  keep("a", "12345");
  keep("b", "12345");
  EXPECT_TRUE(kept("a"));  // now the most recent
  // Before this call, a was looked up after b was added, so b is the one to go. Dropping it alone
  // is enough, since a and c again make 10 bytes and 2 entries.
  keep("c", "12345");      // over maxBytes and maxEntries: the least recent goes
  EXPECT_TRUE(kept("a"));
  EXPECT_FALSE(kept("b"));
  EXPECT_TRUE(kept("c"));
  EXPECT_EQ(cache.entries(), 2u);
  // A version whose size differs from the stat it came with was read mid-change.
  writeFile(dir / "d", "12");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "d").c_str(), &st), 0);
  // The stat says two bytes and the content has four, so keep must turn the version down.
  auto torn = std::make_shared<http::FileVersion>();
  torn->content = "1234";
  cache.keep((dir / "d").string(), st, torn);
  EXPECT_FALSE(kept("d"));
  fs::remove_all(dir);
}

// The first page after a start asks for every asset on many threads at once: one of
// them prepares (hashes, encodes) each file and the others get that same version.
TEST(FileCache, MissesAtOnceWaitForTheOnePreparingTheFile) {
  auto dir = fs::temp_directory_path() / ("http-cache-herd-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string css;
  // Thousands of rules make the file costly to hash and encode, so the threads' requests overlap
  // while it is being prepared. This local css hides the constant of the same name above.
  for (int i = 0; i < 20000; ++i) css += ".c" + std::to_string(i) + "{margin:" + std::to_string(i % 9) + "px}\n";
  writeFile(dir / "site.css", css);
  // A settle time of zero lets the file just written be kept, and with that encoded and shared.
  http::FileCache cache(http::FileCacheOptions{.settle = std::chrono::nanoseconds(0)});
  constexpr int kThreads = 16;
  std::vector<std::shared_ptr<const http::FileVersion>> got(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread counts itself in and then waits until all sixteen have done so. Without this,
      // the first could finish before the last has started, and no misses would coincide.
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      // The vector has its full size from the start and each thread writes only its own slot, so
      // no lock is needed. Joining the threads makes the results visible to the checks.
      got[i] = http::findFile(dir.string(), "/site.css", cache);
    });
  for (auto& t : threads) t.join();
  ASSERT_TRUE(got[0]);
  EXPECT_FALSE(got[0]->br.empty()) << "a kept text file is encoded";
  // Comparing shared pointers compares addresses, so this demands the very same version and not
  // merely equal content.
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(got[i], got[0]) << i << " prepared a copy of its own";
  fs::remove_all(dir);
}

}  // namespace

namespace {

// Text files are encoded once, when kept; every answer of such a file varies by
// Accept-Encoding, and one that accepts no coding gets the file's bytes as before.
class EncodedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("http-encoded-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    // Repetitive rules compress well, which the later check for less than a third of the size
    // needs.
    for (int i = 0; i < 300; ++i) big += ".rule-" + std::to_string(i) + " { margin: " + std::to_string(i % 7) + "px; }\n";
    writeFile(root / "big.css", big);
    writeFile(root / "small.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    // This file is large and repetitive enough to shrink, so its type alone has to be what keeps
    // it from being encoded.
    writeFile(root / "image.png", "\x89PNG\x0D\x0A\x1A\x0A" + std::string(4000, 'p'));
    // Builds two servers over the same directory. One keeps a file at its first request, the other
    // only once the file has gone unchanged for two seconds.
    auto settled = [this](std::chrono::nanoseconds settle) {
      return std::make_unique<TestServer>(
          http::fileServer(root.string(), http::FileCacheOptions{.settle = settle}));
    };
    server = settled(std::chrono::nanoseconds(0));
    asDeployed = settled(std::chrono::seconds(2));
  }
  void TearDown() override {
    server.reset();
    asDeployed.reset();
    fs::remove_all(root);
  }
  // A null s means the server that keeps files at once. A missing answer fails the test but
  // returns an empty response, so callers can read fields without checking. ASSERT_TRUE cannot be
  // used here, as it needs a function that returns nothing.
  testhttp::RawResponse get(std::string target, std::string headers = "",
                            std::string method = "GET", TestServer* s = nullptr) {
    auto r = testhttp::roundTrip((s ? s : server.get())->port(),
                                 method + " " + target + " HTTP/1.1\r\nHost: t\r\n" + headers +
                                     "Connection: close\r\n\r\n",
                                 method == "HEAD");
    EXPECT_TRUE(r) << target;
    return r.value_or(testhttp::RawResponse{});
  }
  // Returns a complete header line with its CRLF, so that further headers can be appended to it.
  static std::string accept(std::string_view codings) {
    return "Accept-Encoding: " + std::string(codings) + "\r\n";
  }
  // Every header but the date, in order.
  static std::vector<std::pair<std::string, std::string>> headersOf(const testhttp::RawResponse& r) {
    auto h = r.headers;
    // Two requests may fall into different seconds, and the date would then make otherwise equal
    // header lists differ.
    std::erase_if(h, [](const auto& f) { return util::equalFold(f.first, "Date"); });
    return h;
  }

  fs::path root;
  std::string big;
  std::unique_ptr<TestServer> server, asDeployed;
};

TEST_F(EncodedFiles, NoCodingAcceptedGetsTheFileAsItIs) {
  auto plain = get("/big.css");
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, big);
  EXPECT_EQ(plain.header("Content-Length"), std::to_string(big.size()));
  EXPECT_FALSE(plain.has("Content-Encoding"));
  EXPECT_FALSE(plain.has("ETag"));
  // Even the plain answer carries Vary, so that a shared cache does not hand it to clients whose
  // Accept-Encoding would get another one.
  EXPECT_EQ(plain.header("Vary"), "Accept-Encoding");
  EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
  EXPECT_FALSE(plain.header("Last-Modified").empty());
  // A weight of zero refuses a coding, deflate is not on offer, and in the last entry identity
  // with its default weight of 1 beats gzip at 0.5. Two entries, the star and identity with a
  // weight of zero, refuse the plain file as well, and it is still sent in place of an error.
  for (const char* refusing : {"identity", "gzip;q=0, br;q=0", "*;q=0", "br;q=0", "identity;q=0",
                               "deflate", "gzip;q=0.5, identity"}) {
    auto r = get("/big.css", accept(refusing));
    EXPECT_EQ(r.body, plain.body) << refusing;
    EXPECT_EQ(headersOf(r), headersOf(plain)) << refusing;
  }
}

TEST_F(EncodedFiles, EncodedAnswersDecodeToTheFileWithTheirOwnTags) {
  auto plain = get("/big.css");
  std::set<std::string> tags;
  for (const char* coding : {"gzip", "br"}) {
    auto r = get("/big.css", accept(coding));
    EXPECT_EQ(r.status, 200) << coding;
    EXPECT_EQ(r.header("Content-Encoding"), coding);
    EXPECT_EQ(r.header("Vary"), "Accept-Encoding");
    EXPECT_EQ(r.header("Content-Type"), "text/css; charset=utf-8");
    EXPECT_EQ(r.header("Last-Modified"), plain.header("Last-Modified")) << "validators kept";
    EXPECT_LT(r.body.size(), big.size() / 3) << coding;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    EXPECT_EQ(testhttp::decodeBody(coding, r.body), big) << coding;
    std::string tag = r.header("ETag");
    // The tag's suffix names the coding, inside the closing quote. One side is made a std::string
    // so that the text is compared and not the addresses of two literals.
    EXPECT_TRUE(tag.starts_with('"') && tag.ends_with(coding == std::string("gzip") ? "-gz\"" : "-br\""))
        << tag;
    tags.insert(tag);
    auto head = get("/big.css", accept(coding), "HEAD");
    EXPECT_EQ(head.header("Content-Length"), r.header("Content-Length")) << "HEAD as GET";
    EXPECT_EQ(head.header("ETag"), tag);
  }
  // Two entries in the set mean that the gzip and brotli answers have different tags, as their
  // bytes differ.
  EXPECT_EQ(tags.size(), 2u);
  // A browser's list takes brotli; without brotli in it, gzip.
  EXPECT_EQ(get("/big.css", accept("gzip, deflate, br, zstd")).header("Content-Encoding"), "br");
  EXPECT_EQ(get("/big.css", accept("gzip, deflate")).header("Content-Encoding"), "gzip");
  // The star stands for the codings not named, so it admits gzip while br stays refused.
  EXPECT_EQ(get("/big.css", accept("br;q=0, *")).header("Content-Encoding"), "gzip");

  // Small files and images are sent as they are, and vary by nothing.
  for (const char* path : {"/small.svg", "/image.png"}) {
    auto r = get(path, accept("gzip, br"));
    EXPECT_FALSE(r.has("Content-Encoding")) << path;
    EXPECT_FALSE(r.has("Vary")) << path;
  }
  // Until a file just written settles it is not kept, so not encoded; it still varies.
  auto fresh = get("/big.css", accept("gzip, br"), "GET", asDeployed.get());
  EXPECT_EQ(fresh.body, big);
  EXPECT_FALSE(fresh.has("Content-Encoding"));
  EXPECT_EQ(fresh.header("Vary"), "Accept-Encoding");
}

TEST_F(EncodedFiles, EitherTagRevalidatesAndRangesAreOfTheFile) {
  std::string gz = get("/big.css", accept("gzip")).header("ETag");
  std::string br = get("/big.css", accept("br")).header("ETag");
  // Cuts the last four characters, the dash, gz and the closing quote, and puts the quote back:
  // "abc-gz" becomes "abc", the tag without a coding.
  std::string identity = gz.substr(0, gz.size() - 4) + "\"";
  std::string lastModified = get("/big.css").header("Last-Modified");
  struct Case {
    std::string headers;
    int status;
    std::string etag;  // of a 304
  };
  // A tag matches whichever coding it was made for, also in its weak W/ form or without a suffix,
  // but not with an unknown suffix such as -zz. The 304 names the tag of the coding this request
  // would get, not the one it sent: a request that accepts gzip and sends the brotli tag gets the
  // gzip tag back.
  const std::vector<Case> cases = {
      {accept("gzip") + "If-None-Match: " + gz + "\r\n", 304, gz},
      {accept("gzip") + "If-None-Match: " + br + "\r\n", 304, gz},
      {accept("br") + "If-None-Match: W/" + gz + "\r\n", 304, br},
      {accept("gzip") + "If-None-Match: \"x\", " + identity + "\r\n", 304, gz},
      {"If-None-Match: " + gz + "\r\n", 304, ""},  // the plain file, no tag
      {accept("gzip") + "If-None-Match: \"x\"\r\n", 200, ""},
      {accept("gzip") + "If-None-Match: " + gz.substr(0, gz.size() - 4) + "-zz\"\r\n", 200, ""},
      {accept("gzip") + "If-Modified-Since: " + lastModified + "\r\n", 304, gz},
  };
  for (const auto& c : cases) {
    auto r = get("/big.css", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers;
    if (c.status == 304) {
      EXPECT_EQ(r.body, "");
      EXPECT_EQ(r.header("ETag"), c.etag) << c.headers;
      EXPECT_EQ(r.header("Vary"), "Accept-Encoding") << c.headers;
      EXPECT_FALSE(r.has("Content-Encoding")) << c.headers;
    }
  }
  // Range offsets count bytes of the file itself, so a range is answered from the plain bytes
  // although both codings are accepted.
  auto part = get("/big.css", accept("gzip, br") + "Range: bytes=10-19\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, big.substr(10, 10));
  EXPECT_FALSE(part.has("Content-Encoding"));
  EXPECT_EQ(part.header("Vary"), "Accept-Encoding");

  // A changed file has new tags: the old ones no longer revalidate.
  writeFile(root / "big.css", big + "/* edited */\n");
  // The old tag was made from the earlier content, so it must lead to a full answer. Decoding that
  // answer shows that the encoded copy was renewed along with the tag.
  auto changed = get("/big.css", accept("gzip") + "If-None-Match: " + gz + "\r\n");
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.header("ETag"), gz);
  EXPECT_EQ(testhttp::gunzip(changed.body), big + "/* edited */\n");
}

}  // namespace
