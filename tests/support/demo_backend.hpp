// Runs tools/demo-backend in scripted mode for a test: a real HTTPS backend on a loopback
// port, trusted through SSL_CERT_FILE, with its reply queue and request log reachable from
// the test. The child process is stopped when the object goes.
//
//   testsupport::DemoBackend backend;                 // scripted replies only
//   testsupport::DemoBackend backend(testsupport::DemoBackend::sampleData());  // + demo data
//   backend.script(R"([{"status":200,"body":"{\"error\":0}"}])");
//   ... point a portal at backend.host() ...
//   EXPECT_EQ(backend.requests().at(0).query, "account=1&mode=x&return=json");
//
// Failures to start or to reach the control endpoints throw std::runtime_error, which
// GoogleTest reports as a failure of the test (or of SetUpTestSuite).
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/child_process.hpp"

namespace testsupport {

class DemoBackend {
 public:
  struct RecordedRequest {
    std::string method, target, path, query, host, authorization, requestId;
  };
  struct Stats {
    std::int64_t accepted = 0;  // TCP connections accepted since start or reset()
    std::int64_t requests = 0;  // backend requests received since start or reset()
    std::int64_t mostAnswering = 0;  // backend requests being answered at once, at most
  };
  struct Response {
    long status = 0;
    std::string body;
  };

  static std::string sampleData() { return PORTAL_SOURCE_DIR "/examples/demo-accounts.json"; }
  static std::string certDir() { return PORTAL_BINARY_DIR "/test-certs"; }
  static std::string caFile() { return certDir() + "/ca.pem"; }

  // Scripted replies only; with `dataFile`, an empty queue falls back to the demo data.
  DemoBackend() : DemoBackend(std::string{}) {}
  explicit DemoBackend(std::string dataFile) {
    makeCerts();
    start(dataFile);
    // The portal's backend client trusts the test CA through this variable.
    setenv("SSL_CERT_FILE", caFile().c_str(), 1);
    try {
      control_ = curl_easy_init();
      if (!control_) throw std::runtime_error("demo backend: curl_easy_init failed");
      // Opens the control connection now, so it is not counted after a later reset().
      reset();
    } catch (...) {
      if (control_) curl_easy_cleanup(control_);
      stop();
      throw;
    }
  }

  DemoBackend(const DemoBackend&) = delete;
  DemoBackend& operator=(const DemoBackend&) = delete;

  ~DemoBackend() {
    if (control_) curl_easy_cleanup(control_);
    stop();
  }

  // "127.0.0.1:PORT", the form of a portal's URL setting.
  const std::string& host() const { return host_; }
  std::string url(std::string_view target) const {
    return "https://" + host_ + std::string(target);
  }

  // Appends a JSON array of replies to the queue; returns how many are now waiting.
  std::size_t script(std::string_view repliesJson) {
    auto r = call("POST", "/_script", repliesJson);
    if (r.status != 200) {
      throw std::runtime_error("demo backend: script rejected: " + r.body);
    }
    return static_cast<std::size_t>(
        parse(r.body).as_object().at("queued").to_number<std::int64_t>());
  }

  // Empties the queue and the request log and zeroes the counters.
  void reset() { expectOk(call("POST", "/_reset", "{}"), "/_reset"); }

  // Backend requests as the service received them, oldest first.
  std::vector<RecordedRequest> requests() {
    std::vector<RecordedRequest> out;
    for (const auto& v : requestsJson()) {
      const auto& o = v.as_object();
      auto text = [&](const char* k) { return std::string(o.at(k).as_string()); };
      out.push_back({text("method"), text("target"), text("path"), text("query"), text("host"),
                     text("authorization"), text("request_id")});
    }
    return out;
  }
  boost::json::array requestsJson() {
    auto r = call("GET", "/_requests", {});
    expectOk(r, "/_requests");
    return parse(r.body).as_array();
  }

  // Control calls share one kept-alive connection, so after the constructor they add
  // nothing to `accepted`.
  Stats stats() {
    auto r = call("GET", "/_stats", {});
    expectOk(r, "/_stats");
    auto v = parse(r.body);
    const auto& o = v.as_object();
    return {o.at("accepted").to_number<std::int64_t>(), o.at("requests").to_number<std::int64_t>(),
            o.at("mostAnswering").to_number<std::int64_t>()};
  }

  // A plain GET on its own connection, e.g. "/north/vending2.php?mode=authtest", with
  // Basic credentials when `user` is given. Counts as a backend request.
  Response get(std::string_view target, const std::string& user = {},
               const std::string& password = {}) {
    CURL* h = curl_easy_init();
    if (!h) throw std::runtime_error("demo backend: curl_easy_init failed");
    if (!user.empty()) {
      curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
      curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    }
    Response r = perform(h, "GET", target, {});
    curl_easy_cleanup(h);
    return r;
  }

 private:
  static void makeCerts() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
      curl_global_init(CURL_GLOBAL_DEFAULT);
      std::string cmd = "'" PORTAL_SOURCE_DIR "/scripts/make-certs' '" + certDir() + "'";
      ok = std::system(cmd.c_str()) == 0;
    });
    if (!ok) throw std::runtime_error("demo backend: scripts/make-certs failed");
  }

  void start(const std::string& dataFile) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("demo backend: pipe failed");
    std::string binary = PORTAL_BINARY_DIR "/demo-backend";
    std::string cert = certDir() + "/server.pem";
    std::string key = certDir() + "/server.key";
    std::vector<std::string> args = {binary, "--listen", "127.0.0.1:0", "--cert",
                                     cert,   "--key",    key,           "--scripted"};
    if (!dataFile.empty()) {
      args.push_back("--data");
      args.push_back(dataFile);
    }
    const char* verbose = std::getenv("DEMO_BACKEND_VERBOSE");
    if (!verbose || std::string_view(verbose) != "1") args.push_back("--quiet");
    pid_ = spawnChild(std::move(args), {.stdoutFd = fds[1]});
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      pid_ = -1;
      throw std::runtime_error("demo backend: fork failed");
    }

    // The first line is "listening on HOST:PORT".
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[256];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<std::size_t>(n));
    }
    // Later output (password reset notes) is not needed; the child ignores SIGPIPE.
    close(fds[0]);
    constexpr std::string_view kPrefix = "listening on ";
    auto nl = line.find('\n');
    if (nl == std::string::npos || !line.starts_with(kPrefix)) {
      stop();
      throw std::runtime_error("demo backend " + binary +
                               " did not start (built?); output: " + line);
    }
    host_ = line.substr(kPrefix.size(), nl - kPrefix.size());
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  static size_t collect(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  Response perform(CURL* h, const char* method, std::string_view target, std::string_view body) {
    std::string address = url(target);
    std::string ca = caFile();
    Response r;
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &DemoBackend::collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
    if (std::string_view(method) == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK) {
      throw std::runtime_error(std::string("demo backend: ").append(method) + " " + address +
                               " failed: " + curl_easy_strerror(rc));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
    return r;
  }

  Response call(const char* method, std::string_view path, std::string_view body) {
    std::lock_guard lock(controlMutex_);
    return perform(control_, method, path, body);
  }

  static void expectOk(const Response& r, std::string_view what) {
    if (r.status != 200) {
      throw std::runtime_error(std::string("demo backend: ").append(what) + " answered " +
                               std::to_string(r.status) + ": " + r.body);
    }
  }

  static boost::json::value parse(const std::string& text) {
    boost::system::error_code ec;
    auto v = boost::json::parse(text, ec);
    if (ec) throw std::runtime_error("demo backend: invalid JSON from control endpoint: " + text);
    return v;
  }

  pid_t pid_ = -1;
  std::string host_;
  CURL* control_ = nullptr;
  std::mutex controlMutex_;
};

}  // namespace testsupport
