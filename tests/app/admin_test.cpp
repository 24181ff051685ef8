// The operator's view of the running program: the admin listener, its metrics,
// readiness during a stop, systemd notifications and the configuration check.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <future>
#include <map>
#include <regex>

#include "pages/http_client.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::PortalProcess;

// Series line -> value, from the text exposition ("name{labels} value").
std::map<std::string, double> parseMetrics(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto sp = line.rfind(' ');
    // Splits at the last space, because a label value may itself contain spaces: `x{a="b c"} 2`
    // gives the key `x{a="b c"}` and the value 2.
    out[line.substr(0, sp)] = std::stod(line.substr(sp + 1));
  }
  return out;
}

// Gives each test its own scripted backend and its own portal process with the admin listener
// switched on, so counters start afresh and a test may stop the process.
class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Chosen before the process starts, because the configuration text has to name it.
    adminPort = testsupport::freePort();
    portal = std::make_unique<PortalProcess>(PortalProcess::Options{
        .backendHost = backend.host(),
        .extraConfig = "AdminPort = \"127.0.0.1:" + std::to_string(adminPort) + "\""});
    // The public and the admin listener are separate ports, so both are awaited. A fatal failure
    // here keeps the test body from running.
    ASSERT_TRUE(testsupport::accepts(portal->port())) << portal->log();
    ASSERT_TRUE(testsupport::accepts(adminPort)) << portal->log();
  }
  pagetest::Response admin(const std::string& path) {
    return pagetest::Browser(adminPort).get(path);
  }
  std::map<std::string, double> scrape() {
    auto r = admin("/metrics");
    EXPECT_EQ(r.status, 200);
    return parseMetrics(r.body);
  }
  // Makes a new client on each call. A test that needs its sign-in to last must keep the returned
  // object and send the later requests through it.
  pagetest::Browser visitor() { return pagetest::Browser(portal->port()); }
  void script(const std::string& json) { backend.script(json); }
  pagetest::Response signIn(pagetest::Browser& b) {
    return b.post("/login", pagetest::form({{"portal", "north"},
                                            {"account", "1001"},
                                            {"password", "pw"}}));
  }

  // Declared before `portal`, so it is destroyed after it: the process never outlives the backend
  // it talks to.
  testsupport::DemoBackend backend;
  unsigned short adminPort = 0;
  std::unique_ptr<PortalProcess> portal;
};

// Checks the three endpoints on the admin port first, then asks the public port for the same
// paths, where each must be a plain 404.
TEST_F(AdminTest, EndpointsLiveOnTheAdminAddressOnly) {
  auto health = admin("/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  auto ready = admin("/readyz");
  EXPECT_EQ(ready.status, 200);
  EXPECT_EQ(ready.body, "ready");
  auto metrics = admin("/metrics");
  EXPECT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  for (std::string name :
       {"# TYPE portal_open_connections gauge", "# TYPE portal_busy_workers gauge",
        "# TYPE process_resident_memory_bytes gauge", "# TYPE process_open_fds gauge",
        "# TYPE process_cpu_seconds_total counter", "# TYPE process_start_time_seconds gauge"})
    EXPECT_NE(metrics.body.find(name), std::string::npos) << name;
  // The build, as -version names it.
  EXPECT_NE(metrics.body.find("portal_build_info{revision=\""), std::string::npos) << metrics.body;
  // The revision differs from build to build, so the line is matched in two pieces around it.
  EXPECT_NE(metrics.body.find("\",version=\"1.0.0\"} 1\n"), std::string::npos) << metrics.body;
  // The newlines on both sides pin the whole line: the series must be present and exactly 0, not
  // merely the start of a longer value.
  EXPECT_NE(metrics.body.find("\nportal_session_old_key_total 0\n"), std::string::npos);
  auto values = parseMetrics(metrics.body);
  // These are loose lower bounds that show real readings: over a megabyte resident, and more
  // descriptors than the three standard streams.
  EXPECT_GT(values["process_resident_memory_bytes"], 1e6);
  EXPECT_GT(values["process_open_fds"], 3);
  EXPECT_NEAR(values["process_start_time_seconds"], static_cast<double>(std::time(nullptr)), 120);

  EXPECT_EQ(admin("/").status, 404);
  EXPECT_EQ(admin("/healthz/x").status, 404);
  // A known path with the wrong method gives 405, while an unknown path above gives 404.
  auto post = pagetest::Browser(adminPort).post("/healthz", "");
  EXPECT_EQ(post.status, 405);
  // None of it through the public port.
  for (std::string path : {"/healthz", "/readyz", "/metrics"}) {
    auto r = visitor().get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("portal_"), std::string::npos) << path;
  }
}

// Takes one scrape before and one after a fixed run of requests and compares the differences, so
// what earlier requests added to a counter does not matter.
TEST_F(AdminTest, MetricsMoveExactlyWithTraffic) {
  auto b = visitor();
  b.get("/static/css/site.css");  // every series below exists before the baseline
  auto before = scrape();

  // The backend's 401 must count twice: as a failed sign-in and as an `http_error` of the authtest
  // call.
  script(R"([{"status":401,"body":""}])");
  auto failed = signIn(b);
  EXPECT_EQ(failed.header("Location"), "/");
  script(R"([{"status":200,"body":"{\"login\":\"alice\"}"}])");
  auto ok = signIn(b);
  EXPECT_EQ(ok.header("Location"), "/overview");
  // The backend answers 200 but declines in the body. The call therefore counts as `ok` under mode
  // CC while the card payment counts as a failure.
  script(R"([{"status":200,"body":"{\"error\":3,\"message\":\"declined\"}"}])");
  auto paid = b.post("/purchase", pagetest::form({{"ccnum", "4111"}, {"amount", "5"}}));
  EXPECT_EQ(paid.status, 303);
  // The same file was fetched once before the baseline, so the expected difference is 1, not 2.
  b.get("/static/css/site.css");
  auto after = scrape();

  // operator[] yields 0 for a series missing from a scrape. The row expecting 0 therefore passes
  // whether the series is absent or unchanged.
  auto delta = [&](const std::string& series) { return after[series] - before[series]; };
  const std::pair<std::string, double> expected[] = {
      {R"(portal_signins_total{outcome="failure",portal="north"})", 1},
      {R"(portal_signins_total{outcome="success",portal="north"})", 1},
      {R"(portal_card_payments_total{outcome="failure",portal="north"})", 1},
      {R"(portal_card_payments_total{outcome="success",portal="north"})", 0},
      {R"(portal_http_requests_total{method="POST",route="/login",status="303"})", 2},
      {R"(portal_http_requests_total{method="POST",route="/purchase",status="303"})", 1},
      {R"(portal_http_requests_total{method="GET",route="/static/css/",status="200"})", 1},
      {R"(portal_http_request_duration_seconds_count{route="/login"})", 2},
      {R"(portal_http_request_duration_seconds_count{route="/static/css/"})", 1},
      {R"(portal_backend_requests_total{mode="authtest",outcome="http_error",portal="north"})", 1},
      {R"(portal_backend_requests_total{mode="authtest",outcome="ok",portal="north"})", 1},
      {R"(portal_backend_requests_total{mode="CC",outcome="ok",portal="north"})", 1},
      {R"(portal_backend_request_duration_seconds_count{mode="authtest",portal="north"})", 2},
  };
  // Exact comparison of doubles is fine here, since the counts are small whole numbers.
  for (const auto& [series, want] : expected) EXPECT_EQ(delta(series), want) << series;
}

// Guards against labels taken from request data: if a path or a portal name from a form became a
// label value, each new one would add a series and the number would grow with traffic.
TEST_F(AdminTest, RequestsToAnyPathAddNoSeries) {
  auto b = visitor();
  // One unknown path and one unknown portal go first, so the series they share with the later
  // requests already exist when the baseline is counted.
  b.get("/unknown-0");
  b.post("/login", pagetest::form({{"portal", "nowhere"}, {"account", "1"}, {"password", "p"}}));
  auto series = [&] {
    std::size_t n = 0;
    for (const auto& [name, value] : scrape())
      if (name.starts_with("portal_")) ++n;
    return n;
  };
  auto before = series();
  // Both the path and the query differ on every round, so a label built from either would show as
  // up to 1000 new series.
  for (int i = 1; i <= 1000; ++i) b.get("/unknown-" + std::to_string(i) + "?x=" + std::to_string(i));
  for (int i = 0; i < 20; ++i)
    b.post("/login", pagetest::form({{"portal", "p" + std::to_string(i)},
                                     {"account", std::to_string(i)},
                                     {"password", "p"}}));
  EXPECT_EQ(series(), before);
}

// Holds one sign-in open at the backend while the process is told to stop, and watches readiness
// change during that drain.
TEST_F(AdminTest, ReadinessTurnsTo503WhileStopping) {
  // The delay of 1.5 s keeps the request in flight long enough for the polling below to see the
  // draining state. A much shorter one could let the process exit first.
  script(R"([{"status":200,"delayMs":1500,"body":"{\"login\":\"alice\"}"}])");
  auto answer = std::async(std::launch::async, [this] {
    auto b = visitor();
    return signIn(b);
  });
  while (backend.stats().requests == 0) std::this_thread::sleep_for(20ms);
  // Sent only once the backend has the sign-in. An earlier signal could stop the portal before
  // there was anything to drain.
  portal->signal(SIGTERM);
  auto ready = admin("/readyz");
  // The signal is handled asynchronously, so the first answers may still be 200. The loop allows
  // 100 rounds of 20 ms, about two seconds, and ends at the first other status.
  for (int i = 0; i < 100 && ready.status == 200; ++i) {
    std::this_thread::sleep_for(20ms);
    ready = admin("/readyz");
  }
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "stopping");
  EXPECT_EQ(admin("/healthz").status, 200);  // still alive while it drains
  // get() waits for the client thread; the 303 shows that the request begun before the signal was
  // still answered in full.
  EXPECT_EQ(answer.get().status, 303);
  auto status = portal->waitExit(10s);
  ASSERT_TRUE(status);
  // WIFEXITED rules out death by a signal, so the process must have ended by itself with code 0.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << portal->log();
}

// A datagram socket standing in for systemd's NOTIFY_SOCKET.
class NotifySocket {
 public:
  NotifySocket() {
    // The process id and a free port number make the name unique among tests running side by side.
    path_ = (std::filesystem::temp_directory_path() /
             ("notify-" + std::to_string(getpid()) + "-" + std::to_string(testsupport::freePort())))
                .string();
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // snprintf always terminates the text and keeps it within the fixed sun_path buffer, so the
    // temporary directory's path has to be short.
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path_.c_str());
    ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  // Closing a Unix socket leaves its file behind, so the path is removed separately.
  ~NotifySocket() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  const std::string& path() const { return path_; }
  // The next datagram, or empty after the time-out.
  std::string next(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // poll returns 0 on time-out and a negative value on error; both give the empty string that
    // callers take as the end of messages.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    char buf[512];
    // One recv takes one whole datagram, so messages never run together; one longer than the
    // buffer would be cut to 512 bytes.
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST(ServiceManager, ReadyStoppingAndWatchdogReachTheNotifySocket) {
  testsupport::DemoBackend backend;
  // Must be bound before the portal starts, or the first notification would have no receiver.
  NotifySocket notify;
  PortalProcess portal({.backendHost = backend.host(),
                        .env = {"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=200000"}});
  ASSERT_TRUE(testsupport::accepts(portal.port())) << portal.log();
  std::vector<std::string> seen;
  // Reads on until the wanted message arrives and drops the others for good, so the calls below
  // must follow the order of sending. It gives up after 50 messages or two seconds of silence.
  auto until = [&](const std::string& want) {
    for (int i = 0; i < 50; ++i) {
      auto d = notify.next(2s);
      if (d.empty()) return false;
      seen.push_back(d);
      if (d == want) return true;
    }
    return false;
  };
  EXPECT_TRUE(until("READY=1"));
  EXPECT_TRUE(until("WATCHDOG=1"));
  // WATCHDOG_USEC=200000 is 200 ms, so a repeat comes well before the two-second time-out of a
  // read.
  EXPECT_TRUE(until("WATCHDOG=1"));  // and again, within the interval
  portal.signal(SIGTERM);
  // Watchdog messages still queued from before the signal are skipped on the way to this one.
  EXPECT_TRUE(until("STOPPING=1"));
  auto status = portal.waitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << portal.log();
}

// Runs the program with -check against one valid setup and three faulty ones, and compares exit
// code, standard output and error text.
TEST(ConfigurationCheck, ReportsEveryProblemOrSaysOk) {
  // A site copy whose north theme can be broken without touching the tests' own site.
  auto site = std::filesystem::temp_directory_path() / ("check-site-" + std::to_string(getpid()));
  // Clears what an earlier run with the same process id may have left, since copy reports an error
  // for files that already exist.
  std::filesystem::remove_all(site);
  std::filesystem::copy(PORTAL_SOURCE_DIR "/tests/pages/site", site,
                        std::filesystem::copy_options::recursive);
  struct Run {
    int status = -1;
    std::string out, err;
  };
  // The defaults describe a valid setup, so each call names just what it spoils. The status is -1
  // when the process did not exit normally, which matches no expected code.
  auto check = [&](std::string hmacKey = std::string(64, 'a'), std::string extra = {},
                   std::string backendHost = "127.0.0.1:9") {
    // A -check run ends without serving, so waiting for its port would be pointless.
    PortalProcess p({.backendHost = backendHost,
                     .baseDir = site.string() + "/",
                     .hmacKey = hmacKey,
                     .extraConfig = extra,
                     .args = {"-check"},
                     .waitUntilListening = false});
    auto status = p.waitExit(30s);
    EXPECT_TRUE(status && WIFEXITED(*status));
    return Run{status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, p.out(), p.log()};
  };

  auto good = check();
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.out, "configuration ok\n");
  EXPECT_EQ(good.err, "");

  // The current key stays valid and only the old one is too short. The message names the entry by
  // its position counted from 1, and being the sole problem it must be the entire error output.
  auto oldKey = check(std::string(64, 'a'), "[[OldKeys]]\nHMACKey = \"00\"\nBlockKey = \"" +
                                                std::string(32, 'c') + "\"\n");
  EXPECT_EQ(oldKey.status, 1);
  EXPECT_EQ(oldKey.err, "OldKeys 1: hmacKey length must be at least 32 bytes\n");

  auto noHost = check(std::string(64, 'a'), {}, "");
  EXPECT_EQ(noHost.status, 1);
  EXPECT_EQ(noHost.out, "");
  // The line number is left open, as it depends on how the configuration file is laid out.
  EXPECT_NE(noHost.err.find("error parsing config file: line "), std::string::npos) << noHost.err;
  EXPECT_NE(noHost.err.find(": portal \"north\": URL is empty\n"), std::string::npos) << noHost.err;

  auto theme = site / "static/portal/north/theme.tpl";
  // Every run shares this site copy, so the theme is spoiled only after the checks that need it
  // whole. The temporary stream closes at the end of the statement, which puts the text on disk
  // before the next process reads it.
  std::ofstream(theme, std::ios::app) << "\n{{define \"broken\"}}{{if}}{{end}}\n";
  // The short key is combined with the broken theme to show that the check goes on after its first
  // finding.
  auto broken = check("abcd");
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  // Every problem, each on its line: the key, then each page set using the theme.
  EXPECT_NE(broken.err.find("hmacKey length must be at least 32 bytes\n"), std::string::npos)
      << broken.err;
  for (std::string page : {"help", "overview", "history", "settings", "purchase"})
    EXPECT_NE(broken.err.find(page + " page for portal north: template: theme.tpl:"),
              std::string::npos)
        << page << "\n"
        << broken.err;
  EXPECT_EQ(broken.err.find("landing page"), std::string::npos) << broken.err;
  std::filesystem::remove_all(site);
}

}  // namespace
