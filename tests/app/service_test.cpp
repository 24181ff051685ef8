// The program run as a service manager runs it: a socket passed by systemd, a second
// process beside a draining one, SIGHUP and SIGPIPE, exit statuses, -check's findings.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "pages/http_client.hpp"
#include "session/codec.hpp"
#include "support/demo_backend.hpp"
#include "support/portal_process.hpp"

namespace {

using namespace std::chrono_literals;
using testsupport::PortalProcess;
using Clock = std::chrono::steady_clock;

// Runs the portal as a child process and judges it by what a service manager and a client can see:
// exit status, standard error and answers over HTTP. Tests that change a running portal rewrite
// its configuration file, send a signal, and wait for the matching log line before they look at a
// page, because a signal takes effect some time after it is sent. Where a test needs control of
// the descriptors, a first run with -version only supplies the configuration file, and the test
// starts the binary itself.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A time-out without a status and a death by signal both become -1, which no test expects, so
// neither can pass for a normal exit.
int exitCode(std::optional<int> status) {
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Waits until the log holds text.
bool logShows(const PortalProcess& p, const std::string& text, std::chrono::milliseconds limit = 10s) {
  // The whole log is searched from its start, so a line left by an earlier reload would match at
  // once. Wait for text that has not been logged yet.
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    if (p.log().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The landing page's list of portals ("north:North;") from the tests' site.
std::string portalList(unsigned short port) {
  auto r = pagetest::Browser(port).get("/");
  // An answer other than 200 comes back as text such as "status 503", so a failed comparison shows
  // the reason.
  return r.status == 200 ? r.field("Portal") : "status " + std::to_string(r.status);
}

// Each case runs the portal with -check and compares the exit status and the complete standard
// error, so one unexpected extra warning fails it too. Errors give status 1; warnings alone leave
// it at 0.
TEST(ServiceCheck, FindsWhatStartUpWouldRefuse) {
  struct Case {
    std::string name;
    std::string backend = "vending.example:443";
    std::string extra = {};
    std::vector<std::string> args = {};
    int status;
    std::string err;
  } cases[] = {
      {.name = "port out of range",
       .args = {"-listen", "127.0.0.1:99999"},
       .status = 1,
       .err = "Port: listen tcp: address 99999: invalid port\n"},
      {.name = "port without host part",
       .args = {"-listen", "18081"},
       .status = 1,
       .err = "Port: listen tcp: address 18081: missing port in address\n"},
      {.name = "admin port malformed",
       .extra = "AdminPort = \"localhost\"",
       .status = 1,
       .err = "AdminPort: listen tcp: address localhost: missing port in address\n"},
      {.name = "backend with a scheme",
       .backend = "https://host",
       .status = 1,
       .err = "error parsing config file: line 9: portal \"north\": URL \"https://host\" has a "
              "scheme; give the backend as host[:port]\n"},
      {.name = "backend with a path",
       .backend = "host:443/api",
       .status = 1,
       .err = "error parsing config file: line 9: portal \"north\": URL \"host:443/api\" has a "
              "path; give the backend as host[:port]\n"},
      {.name = "missing secret file",
       .extra = "SystemPassFile = \"/nonexistent/system-pass\"",
       .status = 1,
       .err = "error reading secret file: SystemPassFile: open /nonexistent/system-pass: no such "
              "file or directory\n"},
      {.name = "shutdown longer than the unit's stop time",
       .extra = "ShutdownTimeout = 600",
       .status = 0,
       .err = "warning: ShutdownTimeout 600 s is not below the unit's TimeoutStopSec (120 s): "
              "systemd kills the portal before requests in flight finish\n"},
      {.name = "admin listener on every interface",
       .extra = "AdminPort = \"0.0.0.0:9090\"",
       .status = 0,
       .err = "warning: AdminPort \"0.0.0.0:9090\" is not a loopback address: health, readiness "
              "and metrics are open to the network\n"},
      {.name = "admin listener given on the command line",
       .args = {"-admin-listen", ":9090"},
       .status = 0,
       .err = "warning: AdminPort \":9090\" is not a loopback address: health, readiness and "
              "metrics are open to the network\n"},
      {.name = "loopback admin, stop time held", .extra = "AdminPort = \"[::1]:9090\"\nShutdownTimeout = 119", .status = 0, .err = ""},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("-check");
    // The shutdown time-out is written before extraConfig: give it once.
    bool ownShutdown = c.extra.find("ShutdownTimeout") != std::string::npos;
    std::string extra = c.extra;
    // For a case with its own time-out this run only produces a file holding the placeholder value
    // 1, which is replaced below; the case's settings are left out until then.
    PortalProcess p({.backendHost = c.backend,
                     .shutdownTimeout = ownShutdown ? 1 : 25,
                     .extraConfig = ownShutdown ? "" : extra,
                     .args = args,
                     .waitUntilListening = false});
    if (ownShutdown) {
      // Rewrite the file with the case's own ShutdownTimeout and run again.
      p.waitExit(30s);
      // The first run has to be over before its file is rewritten. The line break in the search
      // text keeps it from matching a longer number, and replace throws if the line is not found.
      std::string text = slurp(p.configPath());
      auto at = text.find("ShutdownTimeout = 1\n");
      text.replace(at, std::string("ShutdownTimeout = 1\n").size(), extra + "\n");
      std::ofstream(p.configPath()) << text;
      PortalProcess again({.backendHost = c.backend,
                           .shutdownTimeout = 25,
                           .args = {"-config", p.configPath(), "-check"},
                           .waitUntilListening = false});
      // Both sides of the limit come through here: 600 is not below 120 and draws the warning, 119
      // is below it and draws none. Both exit with 0.
      EXPECT_EQ(exitCode(again.waitExit(30s)), c.status) << c.name << "\n" << again.log();
      EXPECT_EQ(again.log(), c.err) << c.name;
      continue;
    }
    EXPECT_EQ(exitCode(p.waitExit(30s)), c.status) << c.name << "\n" << p.log();
    EXPECT_EQ(p.log(), c.err) << c.name;
    // A configuration with warnings still counts as ok on standard output; one with errors prints
    // nothing there.
    EXPECT_EQ(p.out(), c.status == 0 ? "configuration ok\n" : "") << c.name;
  }
}

// Writing to a pipe without a reader raises SIGPIPE, whose default action ends the process, so a
// portal that left the signal alone would die at its first log line.
TEST(ServiceSignals, BrokenPipeOnStandardErrorLeavesThePortalAnswering) {
  // A first run only writes the configuration; the portal under test logs into a pipe
  // whose reader is gone.
  PortalProcess config({.backendHost = "127.0.0.1:9", .args = {"-version"},
                        .waitUntilListening = false});
  config.waitExit(10s);
  int pipes[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child. The read end is closed before
  // the start, so even the earliest log line meets a broken pipe.
  ASSERT_EQ(pipe2(pipes, O_CLOEXEC), 0);
  ::close(pipes[0]);
  unsigned short port = testsupport::freePort();
  pid_t pid = testsupport::spawnChild(
      {PORTAL_BINARY_DIR "/prepaid-portal", "-config", config.configPath(), "-listen",
       "127.0.0.1:" + std::to_string(port)},
      {.stderrFd = pipes[1]});
  ::close(pipes[1]);
  auto deadline = Clock::now() + 30s;
  while (!testsupport::accepts(port) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // Every answered request writes a log line into the broken pipe.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pagetest::Browser(port).get("/help").status, 200) << i;
  int status = 0;
  // With WNOHANG, 0 means that the child is still running; its pid would mean that it has ended.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the portal ended with status " << status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

TEST(ServiceSignals, SighupAppliesAGoodFileAndRefusesABrokenOne) {
  PortalProcess portal({.backendHost = "127.0.0.1:9"});
  ASSERT_EQ(portalList(portal.port()), "north:;") << portal.log();
  // Every later version of the file is built from this text, so the changes do not pile up.
  std::string original = slurp(portal.configPath());

  // A portal's new name and a restart-only setting: the name shows at once, the
  // setting is named in the log and left as it was.
  std::ofstream(portal.configPath()) << original << "DisplayName = \"North Valley\"\n";
  {
    std::string text = slurp(portal.configPath());
    // The 20 is the length of the text being replaced.
    text.replace(text.find("ShutdownTimeout = 25"), 20, "ShutdownTimeout = 30");
    std::ofstream(portal.configPath()) << text;
  }
  // The temporary stream closes at the end of its statement, so the file is complete before the
  // signal goes out.
  portal.signal(SIGHUP);
  ASSERT_TRUE(logShows(portal, "configuration reloaded")) << portal.log();
  EXPECT_EQ(portalList(portal.port()), "north:North Valley;");
  EXPECT_NE(portal.log().find("[WARN] reload: ShutdownTimeout changed; it takes effect after a restart"),
            std::string::npos)
      << portal.log();

  // A file that does not parse, then one that parses but does not check: both
  // refused, and the last good configuration serves on.
  std::ofstream(portal.configPath()) << original << "Bogus = 1\n";
  portal.signal(SIGHUP);
  ASSERT_TRUE(logShows(portal, "[ERROR] reload refused: error parsing config file: line 10: unknown key \"Bogus\" in portal \"north\"; serving with the configuration in use"))
      << portal.log();
  std::string shortKey = original;
  // Two hex digits make a byte: the 64 digits are 32 bytes, just enough, while "abcd" is only 2.
  // The file still parses, so the refusal comes from the check that follows.
  shortKey.replace(shortKey.find(std::string(64, 'a')), 64, "abcd");
  std::ofstream(portal.configPath()) << shortKey;
  portal.signal(SIGHUP);
  ASSERT_TRUE(logShows(portal, "[ERROR] reload: hmacKey length must be at least 32 bytes"))
      << portal.log();
  ASSERT_TRUE(logShows(portal, "[ERROR] reload refused: 1 problem(s)")) << portal.log();
  // Neither refused file contains the new name, so seeing it here shows that the portal still uses
  // the configuration it last accepted.
  EXPECT_EQ(portalList(portal.port()), "north:North Valley;");

  portal.signal(SIGTERM);
  EXPECT_EQ(exitCode(portal.waitExit(20s)), 0) << portal.log();
}

// The session token a sign-in's answer set.
std::string sessionToken(const pagetest::Response& r) {
  // The prefix is 15 characters long, so the token runs from there to the first semicolon: in
  // "portal_session=abc; Path=/" that is at 18, and 3 characters are taken. Without a semicolon
  // the rest of the string is taken.
  for (const auto& c : r.setCookies())
    if (c.starts_with("portal_session=")) return c.substr(15, c.find(';') - 15);
  return {};
}

bool sealedWith(char hmacHex, const std::string& token) {
  // Rebuilds the keys as bytes: 64 hex digits "a" in the file are 32 bytes of 0xaa, and "c" gives
  // 0xcc. The second key must equal the one in the portal's file, or no token would decode.
  auto keys = session::makeKeySet(std::string(32, static_cast<char>(hmacHex == 'a' ? 0xaa : 0xcc)),
                                  std::string(16, static_cast<char>(0xbb)));
  auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // False also covers a key set that could not be made and an empty token, so a test needs a true
  // result for one key before a false one for the other means anything.
  return keys && session::CookieStore(*keys).decode("portal_session", token, now).has_value();
}

TEST(ServiceSignals, ARequestInFlightKeepsTheConfigurationItStartedWith) {
  testsupport::DemoBackend backend;
  PortalProcess portal({.backendHost = backend.host()});
  // The port is captured by value, so the call can run on another thread without touching the
  // process object.
  auto signIn = [port = portal.port()] {
    return pagetest::Browser(port).post(
        "/login", pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", "pw"}}));
  };
  // The first answer is held back for 1.5 seconds, and the reload has to happen within that time
  // for the request to span it. The second answer comes at once.
  backend.script(R"([{"status":200,"delayMs":1500,"body":"{\"login\":\"alice\"}"},)"
                 R"({"status":200,"body":"{\"login\":\"alice\"}"}])");
  // The async policy forces a thread. A deferred call would not start before get(), and the loop
  // below would wait in vain for its request.
  auto inFlight = std::async(std::launch::async, signIn);
  // Once the backend has seen the request, the portal is surely working on it, so the reload
  // cannot come first.
  auto deadline = Clock::now() + 10s;
  while (backend.stats().requests == 0 && Clock::now() < deadline) std::this_thread::sleep_for(20ms);

  // New cookie keys while the sign-in waits on the backend.
  std::string text = slurp(portal.configPath());
  // The replacement has the same length, so the new key passes the length check.
  text.replace(text.find(std::string(64, 'a')), 64, std::string(64, 'c'));
  std::ofstream(portal.configPath()) << text;
  portal.signal(SIGHUP);
  ASSERT_TRUE(logShows(portal, "configuration reloaded")) << portal.log();

  auto first = inFlight.get();
  ASSERT_EQ(first.status, 303) << first.body;
  EXPECT_TRUE(sealedWith('a', sessionToken(first))) << "sealed with the keys it started with";
  EXPECT_FALSE(sealedWith('c', sessionToken(first)));
  auto next = signIn();
  ASSERT_EQ(next.status, 303) << next.body;
  EXPECT_TRUE(sealedWith('c', sessionToken(next))) << "a later request uses the new keys";
}

// The in-process store is the only record of a sign-out: a reload that rebuilt it would
// make a copied cookie valid again.
TEST(ServiceSignals, ARevocationOutlivesAReload) {
  testsupport::DemoBackend backend;
  PortalProcess portal({.backendHost = backend.host()});
  backend.script(R"([{"status":200,"body":"{\"login\":\"alice\"}"}])");
  pagetest::Browser customer(portal.port());
  auto signedIn = customer.post(
      "/login", pagetest::form({{"portal", "north"}, {"account", "1001"}, {"password", "pw"}}));
  ASSERT_EQ(signedIn.status, 303) << signedIn.body;
  ASSERT_EQ(signedIn.header("Location"), "/overview");
  // Taken before the sign-out, while the browser still holds the valid cookie.
  std::string copied = customer.cookie();
  ASSERT_EQ(customer.get("/logout").status, 303);

  std::string original = slurp(portal.configPath());
  std::ofstream(portal.configPath()) << original << "DisplayName = \"North Valley\"\n";
  portal.signal(SIGHUP);
  ASSERT_TRUE(logShows(portal, "configuration reloaded")) << portal.log();
  // Makes sure the new configuration is in use before the old cookie is tried.
  ASSERT_EQ(portalList(portal.port()), "north:North Valley;");

  pagetest::Browser thief(portal.port());
  thief.setCookie(copied);
  auto page = thief.get("/overview");
  // A valid session would get the page itself; a revoked one is redirected to the landing page.
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(page.header("Location"), "/") << "the signed-out copy was accepted after the reload";
}

TEST(ServiceExit, AnAddressInUseHasAStatusOfItsOwn) {
  PortalProcess first({.backendHost = "127.0.0.1:9"});
  // The first process must hold the port before the second starts, or the second could take it.
  ASSERT_TRUE(testsupport::accepts(first.port()));
  PortalProcess second({.backendHost = "127.0.0.1:9",
                        .args = {"-listen", "127.0.0.1:" + std::to_string(first.port())},
                        .waitUntilListening = false});
  // Status 3 sets an occupied address, which may become free, apart from the status 1 of a
  // configuration error.
  EXPECT_EQ(exitCode(second.waitExit(30s)), 3) << second.log();
  EXPECT_NE(second.log().find("listen tcp 127.0.0.1:" + std::to_string(first.port()) +
                              ": bind: address already in use"),
            std::string::npos)
      << second.log();
  // A malformed address is a configuration error, which no retry mends.
  PortalProcess malformed({.backendHost = "127.0.0.1:9", .args = {"-listen", "8081"},
                           .waitUntilListening = false});
  EXPECT_EQ(exitCode(malformed.waitExit(30s)), 1) << malformed.log();
}

// The kernel lets two sockets share an address only if both ask for it before binding, so both
// processes carry the setting.
TEST(ServiceListen, ReusePortLetsANewProcessStartBesideADrainingOne) {
  PortalProcess first({.backendHost = "127.0.0.1:9", .extraConfig = "ReusePort = true"});
  ASSERT_TRUE(testsupport::accepts(first.port())) << first.log();
  std::string addr = "127.0.0.1:" + std::to_string(first.port());
  PortalProcess second({.backendHost = "127.0.0.1:9",
                        .extraConfig = "ReusePort = true",
                        .args = {"-listen", addr},
                        .waitUntilListening = false});
  // The log is the only proof here: a successful connection could have been taken by the first
  // process, which is still listening on the same port.
  ASSERT_TRUE(logShows(second, "serving on " + addr)) << second.log();
  first.signal(SIGTERM);
  EXPECT_EQ(exitCode(first.waitExit(20s)), 0) << first.log();
  // The first process has exited, so these answers can only come from the second.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pagetest::Browser(first.port()).get("/help").status, 200);
}

// Starts the portal the way systemd does with a socket unit: the listening socket as
// descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the process itself.
pid_t spawnActivated(const std::string& config, int listenFd, int logFd) {
  std::vector<std::string> args = {PORTAL_BINARY_DIR "/prepaid-portal", "-config", config};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.emplace_back("LISTEN_FDS=1");
  // Room for the pid, which only the child knows: filled in after fork.
  env.emplace_back("LISTEN_PID=0000000000");
  // The pointers refer to the strings inside env, so they are collected after the last string is
  // added; growing the vector later could move the strings.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The last element is the null terminator, so the LISTEN_PID entry is the one before it. The ten
  // zeros leave room for any 32-bit pid.
  char* pidText = envp[envp.size() - 2] + std::strlen("LISTEN_PID=");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would ever come. A changed
    // parent pid reveals that, and the child leaves.
    if (getppid() != parent) _exit(127);
    unsigned long self = static_cast<unsigned long>(getpid());
    char digits[16];
    int n = 0;
    // The digits come out last one first: 407 is stored as 7, 0, 4 and copied back in reverse. The
    // terminator then cuts off the unused zeros. Formatting by hand avoids library calls that are
    // not allowed here.
    do {
      digits[n++] = static_cast<char>('0' + self % 10);
      self /= 10;
    } while (self);
    for (int i = 0; i < n; ++i) pidText[i] = digits[n - 1 - i];
    pidText[n] = '\0';
    // This comes before descriptor 3 is filled, since logFd may itself be 3 and would be
    // overwritten.
    dup2(logFd, STDERR_FILENO);
    // Duplicating a descriptor onto itself changes nothing and would leave close-on-exec set, so
    // the flag is cleared by hand. A real copy made by dup2 starts without it.
    if (listenFd == 3) {
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(listenFd, 3);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails. Unlike exit, _exit runs none of the exit handlers and flushes
    // none of the buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

TEST(ServiceListen, ARestartOnTheInheritedSocketLosesNoRequest) {
  // The configuration's own Port is unused: the portal serves on the socket it is given.
  PortalProcess config({.backendHost = "127.0.0.1:9", .args = {"-version"},
                        .waitUntilListening = false});
  config.waitExit(10s);
  // The test keeps this descriptor open throughout, so the socket and its queue outlive either
  // portal process.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(lfd, 4096), 0);
  socklen_t len = sizeof addr;
  getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  unsigned short port = ntohs(addr.sin_port);
  auto logPath = config.dir() / "activated.log";
  // Both processes write through this one open file and share its offset, so the second log
  // follows the first instead of overwriting it.
  int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);

  pid_t first = spawnActivated(config.configPath(), lfd, logFd);
  auto deadline = Clock::now() + 30s;
  // The socket has been listening since before the start, so a connection alone proves nothing;
  // only an answered request shows that the portal is up.
  while (pagetest::Browser(port).get("/help").status != 200 && Clock::now() < deadline)
    std::this_thread::sleep_for(20ms);

  // A steady client, a new connection per request, through the whole restart.
  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  // Not guarded by a lock: the client thread alone writes it, and the test reads it after the
  // join.
  std::map<std::string, int> failures;
  std::thread client([&] {
    while (!done) {
      try {
        auto r = pagetest::Browser(port).get("/help");
        if (r.status == 200) {
          ++answered;
        } else {
          ++failures["status " + std::to_string(r.status)];
        }
      } catch (const std::exception& e) {
        // An exception leaving the thread would end the whole test program, so it is counted under
        // its message instead.
        ++failures[e.what()];
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  int before = answered;
  kill(first, SIGTERM);
  int status = 0;
  // Waiting for the exit makes sure that no process accepts connections during the gap.
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << slurp(logPath);
  // The restart's gap: connections wait in the socket's queue meanwhile.
  std::this_thread::sleep_for(200ms);
  pid_t second = spawnActivated(config.configPath(), lfd, logFd);
  std::this_thread::sleep_for(1500ms);
  done = true;
  // The client stops before the second process does; otherwise its last request could fail because
  // of the shutdown.
  client.join();
  kill(second, SIGTERM);
  waitpid(second, &status, 0);
  ::close(logFd);
  ::close(lfd);

  std::string log = slurp(logPath);
  EXPECT_GT(before, 0);
  // More than ten further answers show that service went on after the first process was told to
  // stop.
  EXPECT_GT(answered, before + 10) << log;
  // Each kind of failure is reported once with its count, such as "3 requests: status 503".
  for (const auto& [what, count] : failures) ADD_FAILURE() << count << " requests: " << what;
  EXPECT_NE(log.find("serving on the socket passed by systemd"), std::string::npos) << log;
}

TEST(ServiceSecrets, FilesAndCredentialsAreReadAndNeverLogged) {
  const std::string hmac = "0123456789abcdef" + std::string(112, 'e');
  const std::string pass = "sys-pass-7f3a";
  auto dir = std::filesystem::temp_directory_path() / ("creds-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "hmac-key") << hmac << "\n";
  std::ofstream(dir / "system-pass") << pass << "\n";
  chmod((dir / "hmac-key").c_str(), 0600);
  // Readable by group and others, which draws the warning expected below; the key file is open to
  // its owner only.
  chmod((dir / "system-pass").c_str(), 0644);
  // The settings hold bare file names, which are looked up in the directory named by
  // CREDENTIALS_DIRECTORY; the path in the warning shows it. Debug is on, so the searches for the
  // secrets cover debug output as well.
  PortalProcess portal({.backendHost = "127.0.0.1:9",
                        .hmacKey = "",
                        .extraConfig = "HMACKeyFile = \"hmac-key\"\nSystemUser = \"sys\"\n"
                                       "SystemPassFile = \"system-pass\"\nDebug = true",
                        .env = {"CREDENTIALS_DIRECTORY=" + dir.string()}});
  EXPECT_EQ(pagetest::Browser(portal.port()).get("/").status, 200) << portal.log();
  // Taken after a request has been answered, so the log covers start-up as well as serving.
  std::string log = portal.log();
  EXPECT_NE(log.find("warning: SystemPassFile " + (dir / "system-pass").string() +
                     " is readable by other users"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(hmac), std::string::npos);
  EXPECT_EQ(log.find(pass), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
