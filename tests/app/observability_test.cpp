// What an operator sees of a running portal: every metric family from the first scrape,
// promtool's verdict on it, and the JSON log with request ids followed to the backend.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"

namespace {

using testsupport::PortalProcess;

// Ends with a newline so that a caller can append further settings.
std::string adminConfig(unsigned short adminPort) {
  return "AdminPort = \"127.0.0.1:" + std::to_string(adminPort) + "\"\n";
}

// The value of one series ("name{labels}"), or -1 when the scrape lacks it.
double value(const std::string& scrape, const std::string& series) {
  // The newline before and the space after keep a series from matching inside a longer name. The
  // value starts past both: for a match at 10 and a series of 5 characters, at 10 + 5 + 2 = 17.
  auto at = scrape.find("\n" + series + " ");
  return at == std::string::npos ? -1 : std::stod(scrape.substr(at + series.size() + 2));
}

bool havePromtool() {
  // The shell's `command -v` exits with 0 only when it finds the program.
  return std::system("command -v promtool >/dev/null 2>&1") == 0;
}

// promtool's findings on a scrape: empty when it has none.
std::string promtoolFindings(const std::string& scrape, const std::filesystem::path& dir) {
  auto in = dir / "scrape.txt", out = dir / "promtool.txt";
  // The temporary stream is closed at the end of this statement, so promtool reads a complete
  // file.
  std::ofstream(in) << scrape;
  // The order of redirections matters: errors follow standard output into the file only because
  // 2>&1 comes after it.
  std::string cmd = "promtool check metrics < " + in.string() + " > " + out.string() + " 2>&1";
  // This is a wait status, not the bare exit code: on Linux an exit with 1 shows as 256. With
  // status 0 the output is still returned, so mere warnings count as findings too.
  int rc = std::system(cmd.c_str());
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  return rc == 0 ? s.str() : "exit " + std::to_string(rc) + ": " + s.str();
}

// Scrapes once before any visitor and once after three requests: the first shows which series
// exist from the start, the second how unknown paths are labelled.
TEST(Metrics, AFreshProcessHasEveryFamilyAndUnknownPathsAreUnmatched) {
  testsupport::DemoBackend backend;
  auto adminPort = testsupport::freePort();
  PortalProcess p({.backendHost = backend.host(), .extraConfig = adminConfig(adminPort)});
  ASSERT_TRUE(testsupport::accepts(adminPort)) << p.log();
  auto scrape = [&] { return pagetest::Browser(adminPort).get("/metrics").body; };
  // Taken before the first public request, since the zeros expected below hold only while nothing
  // has happened.
  std::string fresh = scrape();
  // Families with their known label values at zero before any event.
  for (std::string series : {
           R"(portal_http_requests_total{method="GET",route="/overview",status="200"})",
           R"(portal_http_request_duration_seconds_count{route="unmatched"})",
           R"(portal_backend_requests_total{mode="resetaccount",outcome="ok",portal="north"})",
           R"(portal_signins_total{outcome="error",portal="north"})",
           R"(portal_password_resets_total{outcome="success",portal="north"})",
           R"(portal_card_payments_total{outcome="success",portal="north"})",
           R"(portal_voucher_redemptions_total{outcome="failure",portal="north"})",
           R"(portal_template_errors_total{phase="parse",portal="north",route="/overview"})",
           R"(portal_template_errors_total{phase="exec",portal="none",route="/"})",
           R"(portal_signins_throttled_total{portal="north"})",
           "portal_sessions_revoked_total",
           R"(portal_http_dropped_requests_total{reason="timeout"})",
           R"(portal_store_errors_total{kind="noauth"})",
           "portal_store_request_duration_seconds_count",
       })
    EXPECT_EQ(value(fresh, series), 0) << series;
  EXPECT_EQ(value(fresh, "portal_store_up"), 1);  // the in-process store
  // A missing series reads as -1, so this fails on absence as well as on zero.
  EXPECT_GT(value(fresh, "process_max_fds"), 0);
  EXPECT_GT(value(fresh, "process_virtual_memory_bytes"), value(fresh, "process_resident_memory_bytes"));

  pagetest::Browser visitor(p.port());
  EXPECT_EQ(visitor.get("/no-such-page").status, 404);
  // The trailing slash makes this a different path from the /login route, so it joins
  // /no-such-page under `unmatched` and the count there is 2.
  EXPECT_EQ(visitor.get("/login/").status, 404);
  EXPECT_EQ(visitor.get("/").status, 200);
  std::string after = scrape();
  EXPECT_EQ(value(after, R"(portal_http_requests_total{method="GET",route="unmatched",status="404"})"), 2);
  EXPECT_EQ(value(after, R"(portal_http_requests_total{method="GET",route="/",status="200"})"), 1);
  // The value -1 means that the series does not exist: neither 404 may be booked on the landing
  // page's route.
  EXPECT_EQ(value(after, R"(portal_http_requests_total{method="GET",route="/",status="404"})"), -1);

  // GTEST_SKIP leaves the test at once, so this stands after every check that works without
  // promtool.
  if (!havePromtool()) GTEST_SKIP() << "promtool not installed (scripts/install-deps installs prometheus)";
  EXPECT_EQ(promtoolFindings(fresh, p.dir()), "");
  EXPECT_EQ(promtoolFindings(after, p.dir()), "");
}

// Lines of a JSON log, each parsed; a line that does not parse fails the test.
std::vector<boost::json::object> jsonLines(const std::string& log) {
  std::vector<boost::json::object> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    // Sanitizer builds: AddressSanitizer's own note on the fibers' stack switches.
    if (line.starts_with("==") && line.find("WARNING: ASan doesn't fully support makecontext") !=
                                      std::string::npos)
      continue;
    // With an error code the parser does not throw, so a bad line is reported with its text and
    // the remaining lines are still read.
    boost::system::error_code ec;
    auto v = boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
    EXPECT_TRUE(!ec && v.is_object()) << line;
    if (!ec && v.is_object()) out.push_back(v.as_object());
  }
  return out;
}

// Gives an empty string for a missing field and for one that is not a string, so a comparison
// fails cleanly instead of throwing. Numbers must be read from the object directly.
std::string field(const boost::json::object& o, const char* name) {
  auto* v = o.if_contains(name);
  return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Shares one backend among all the portals a test starts, and keeps the request id that the
// backend last received for comparison with the log.
class JsonLog : public ::testing::Test {
 protected:
  // A sign-in that claims an id and a client through proxy headers.
  void signInThrough(PortalProcess& p) {
    // The backend outlives each portal, so it is reset to make the count of exactly one request
    // below hold on every call.
    backend.reset();
    backend.script(R"([{"status":200,"body":"{\"login\":\"alice\"}"}])");
    pagetest::Browser b(p.port());
    auto r = b.send("POST", "/login",
                    pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", kPassword}}),
                    "application/x-www-form-urlencoded",
                    {{"X-Request-ID", "edge-42"}, {"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}});
    // A fatal assertion leaves only this helper; the calling test goes on, with `backendId` not
    // updated.
    ASSERT_EQ(r.status, 303);
    ASSERT_EQ(backend.requests().size(), 1u);
    backendId = backend.requests()[0].requestId;
  }
  // The lines of the request whose completion line is the last one of that path.
  std::vector<boost::json::object> requestLines(const std::string& log) {
    // The checks in the loop cover every line of the log, including those that the filter below
    // leaves out.
    auto all = jsonLines(log);
    for (const auto& o : all) {
      EXPECT_TRUE(std::regex_match(field(o, "time"),
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")))
          << field(o, "time");
      EXPECT_FALSE(field(o, "level").empty());
      EXPECT_TRUE(o.contains("msg"));
      // Searching the whole object written back as text covers every field, nested ones too.
      EXPECT_EQ(boost::json::serialize(o).find(kPassword), std::string::npos);
    }
    std::vector<boost::json::object> out;
    // Lines without a path, which belong to no request, read as empty and drop out here.
    for (const auto& o : all)
      if (field(o, "path") == "/login") out.push_back(o);
    return out;
  }

  // Must contain no character that JSON escapes, or the searches for it in the log would miss it.
  static constexpr const char* kPassword = "Secr3t-Pw!";
  testsupport::DemoBackend backend;
  std::string backendId;
};

// Starts a portal for each proxy setting, sends the same sign-in and compares three places: the id
// in the log lines, the id at the backend and the logged client address.
TEST_F(JsonLog, ARequestsLinesShareTheIdTheBackendGotAndProxiesAreBelievedOnlyWhenTrusted) {
  struct Row {
    std::string trusted;  // TrustedProxies
    bool believed;
  };
  for (const Row& row : {Row{R"(["127.0.0.0/8"])", true}, Row{R"(["10.0.0.0/8"])", false},
                         Row{"[]", false}}) {
    PortalProcess p({.backendHost = backend.host(),
                     .extraConfig = "Debug = true\nLogFormat = \"json\"\nTrustedProxies = " +
                                    row.trusted});
    ASSERT_TRUE(testsupport::accepts(p.port())) << p.log();
    signInThrough(p);
    auto lines = requestLines(p.log());
    // Fatal, because the first line is read right after it.
    ASSERT_GE(lines.size(), 3u) << p.log();  // debug line, backend call, completion
    std::string id = field(lines[0], "request_id");
    if (row.believed) {
      EXPECT_EQ(id, "edge-42");
    } else {
      // A claimed id that is not believed is replaced by one of 16 lowercase hex digits.
      EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    }
    EXPECT_EQ(backendId, id) << row.trusted;
    // Without these flags the checks inside the ifs would pass unnoticed if such a line were never
    // written.
    bool sawBackend = false, sawCompletion = false;
    for (const auto& o : lines) {
      EXPECT_EQ(field(o, "request_id"), id);
      EXPECT_EQ(field(o, "method"), "POST");
      EXPECT_EQ(field(o, "route"), "/login");
      std::string remote = field(o, "remote");
      if (row.believed) {
        EXPECT_EQ(remote, "203.0.113.9");
      } else {
        // A direct peer is logged with its port, which changes from run to run; a forwarded
        // address has none.
        EXPECT_TRUE(remote.starts_with("127.0.0.1:")) << remote;
      }
      if (field(o, "msg") == "backend call") {
        sawBackend = true;
        EXPECT_EQ(field(o, "mode"), "authtest");
        EXPECT_EQ(field(o, "portal"), "north");
        // A JSON number with a fraction parses as a double and a bare integer does not: 12.0
        // passes here, 12 would fail.
        EXPECT_TRUE(o.at("duration_ms").is_double());
      }
      if (field(o, "msg") == "request completed") {
        sawCompletion = true;
        EXPECT_EQ(o.at("status").as_int64(), 303);
        EXPECT_TRUE(o.at("bytes").is_int64());
        EXPECT_TRUE(o.at("duration_ms").is_double());
      }
    }
    EXPECT_TRUE(sawBackend) << p.log();
    EXPECT_TRUE(sawCompletion) << p.log();
  }
}

// The text format keeps its lines; "from" is the forwarded client only behind a trusted
// proxy. The backend gets a request id either way.
TEST_F(JsonLog, TheTextFormatKeepsItsLines) {
  for (bool trusted : {false, true}) {
    PortalProcess p({.backendHost = backend.host(),
                     .extraConfig = std::string("TrustedProxies = [\"") +
                                    (trusted ? "127.0.0.1" : "10.0.0.0/8") + "\"]"});
    ASSERT_TRUE(testsupport::accepts(p.port())) << p.log();
    signInThrough(p);
    pagetest::Browser b(p.port());
    // Sent apart from the sign-in to give a GET line with a single forwarded address for the
    // pattern below.
    b.send("GET", "/", {}, {}, {{"X-Forwarded-For", "203.0.113.9"}});
    std::string log = p.log();
    // The text becomes part of a regular expression, so its dots are escaped. Without trust the
    // peer's port is matched as any digits.
    std::string from = trusted ? "203\\.0\\.113\\.9" : "127\\.0\\.0\\.1:\\d+";
    EXPECT_TRUE(std::regex_search(log, std::regex(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[INFO\] GET '/' from )" +
                                                  from + R"( on pages-test/1\.0\n)")))
        << log;
    // A single brace anywhere would mean that a JSON line had slipped into the text log.
    EXPECT_EQ(log.find('{'), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    if (trusted) {
      EXPECT_EQ(backendId, "edge-42");
    } else {
      EXPECT_TRUE(std::regex_match(backendId, std::regex("[0-9a-f]{16}"))) << backendId;
    }
  }
}

// A theme missing half-way through a deploy: the overview cannot be built. The request
// is abandoned as prescribed (or answered with the fixed page under ErrorPages), logged at
// level error with route and portal, and counted twice: as a template error and as an
// abandoned request. The landing page, whose set is whole, is unaffected.
TEST(TemplateFailures, AMissingThemeIsLoggedCountedAndAnsweredAsConfigured) {
  namespace fs = std::filesystem;
  testsupport::DemoBackend backend;
  for (bool errorPages : {false, true}) {
    // The suffix gives the two rounds separate directories under the same process id.
    fs::path site = fs::temp_directory_path() /
                    ("broken-site-" + std::to_string(getpid()) + (errorPages ? "-pages" : ""));
    fs::remove_all(site);
    fs::copy(PORTAL_SOURCE_DIR "/tests/pages/site", site, fs::copy_options::recursive);
    // Removed before the start, so the theme is missing from the first request on, yet the process
    // must still come up and listen.
    fs::remove(site / "static/portal/north/theme.tpl");
    auto adminPort = testsupport::freePort();
    PortalProcess p({.backendHost = backend.host(),
                     .baseDir = site.string() + "/",
                     .extraConfig = adminConfig(adminPort) +
                                    (errorPages ? "ErrorPages = true\n" : "")});
    ASSERT_TRUE(testsupport::accepts(p.port())) << p.log();
    ASSERT_TRUE(testsupport::accepts(adminPort)) << p.log();
    pagetest::Browser customer(p.port());
    // Scripted separately from the overview's answers, so that the sign-in succeeds and the
    // failure comes from the template alone.
    backend.script(R"([{"status":200,"body":"{\"login\":\"alice\"}"}])");
    customer.post("/login", pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", "x"}}));
    // Two successful answers are queued for the overview request, so that a backend error cannot
    // be what stops the page.
    backend.script(R"([{"status":200,"body":"{\"error\":0,\"name\":\"Alice\"}"},)"
                   R"({"status":200,"body":"{\"error\":0}"}])");
    auto page = customer.get("/overview");
    if (errorPages) {
      EXPECT_EQ(page.status, 500);
      EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
      EXPECT_NE(page.body.find("Something went wrong"), std::string::npos) << page.body;
    } else {
      // The client reports status 0 when the connection closes without a response.
      EXPECT_EQ(page.status, 0) << "connection closed without an answer";
    }
    EXPECT_EQ(pagetest::Browser(p.port()).get("/").status, 200);
    std::string scrape = pagetest::Browser(adminPort).get("/metrics").body;
    EXPECT_EQ(value(scrape, R"(portal_template_errors_total{phase="parse",portal="north",route="/overview"})"), 1)
        << scrape;
    // Exactly one of the two outcomes may exist: with ErrorPages the request counts under 500,
    // without it under `abandoned`, and the other series must be absent, which reads as -1, rather
    // than 0.
    EXPECT_EQ(value(scrape, R"(portal_http_requests_total{method="GET",route="/overview",status="abandoned"})"),
              errorPages ? -1 : 1);
    EXPECT_EQ(value(scrape, R"(portal_http_requests_total{method="GET",route="/overview",status="500"})"),
              errorPages ? 1 : -1);
    std::string log = p.log();
    // Both settings must log the same error, since ErrorPages changes only what the visitor gets.
    EXPECT_NE(log.find("[ERROR] template parse error on route /overview for portal north: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("theme.tpl"), std::string::npos);
    fs::remove_all(site);
  }
}

}  // namespace
