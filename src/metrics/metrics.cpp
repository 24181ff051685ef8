/*
 * Records the process's HTTP, backend, customer-action and shared-store metrics and renders them
 * as Prometheus text. The recording functions all go through one Registry, built by reg() on first
 * use, and find their series by label set, creating it when it is new. The setKnown functions
 * replace the sets of portals, routes and modes and then call prefill, which creates the series
 * those sets imply at zero; the portal and mode sets also decide which labels are accepted later.
 * exposition() sets the two server gauges, serializes the registry and appends process figures
 * read from the operating system at that moment.
 */
#include "metrics/metrics.hpp"

#include <dirent.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

namespace metrics {
namespace {

using prometheus::Labels;

// Upper bounds in seconds, shared by the three kinds of histogram. They must stay in ascending
// order. Buckets are cumulative in the output: an observation of 0.03 counts under 0.05 and each
// larger bound, and one above 30 only under the implicit +Inf bucket. The static is built once, so
// callers can keep the reference.
const prometheus::Histogram::BucketBoundaries& latencyBuckets() {
  static const prometheus::Histogram::BucketBoundaries b = {
      0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
  return b;
}

// Holds the prometheus registry, handles to its families and the sets of known label values.
// Members initialize in declaration order, and the handles are made by registering into registry,
// so registry has to stay the first member. The handles are references or pointers to objects the
// registry owns, valid as long as this struct lives.
struct Registry {
  prometheus::Registry registry;
  prometheus::Family<prometheus::Counter>& requests =
      prometheus::BuildCounter()
          .Name("portal_http_requests_total")
          .Help("Answers sent, by route pattern, method and status.")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& requestDuration =
      prometheus::BuildHistogram()
          .Name("portal_http_request_duration_seconds")
          .Help("Time from a whole request read to its answer built, by route pattern.")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& backendCalls =
      prometheus::BuildCounter()
          .Name("portal_backend_requests_total")
          .Help("Backend calls, by portal, mode and outcome.")
          .Register(registry);
  prometheus::Family<prometheus::Histogram>& backendDuration =
      prometheus::BuildHistogram()
          .Name("portal_backend_request_duration_seconds")
          .Help("Backend call time, by portal and mode.")
          .Register(registry);
  // Indexed by the numeric value of Action, so the order here must match the enum:
  // Action::CardPayment is 2 and lands on portal_card_payments_total. A new enumerator needs an
  // entry at the same position and a larger array size.
  std::array<prometheus::Family<prometheus::Counter>*, 4> actions = {
      &prometheus::BuildCounter()
           .Name("portal_signins_total")
           .Help("Sign-ins, by portal and outcome (success, failure, error).")
           .Register(registry),
      &prometheus::BuildCounter()
           .Name("portal_password_resets_total")
           .Help("Password resets, by portal and outcome (success, failure, error).")
           .Register(registry),
      &prometheus::BuildCounter()
           .Name("portal_card_payments_total")
           .Help("Card payments, by portal and outcome (success, failure, error).")
           .Register(registry),
      &prometheus::BuildCounter()
           .Name("portal_voucher_redemptions_total")
           .Help("Voucher redemptions, by portal and outcome (success, failure, error).")
           .Register(registry),
  };
  // Add({}) creates the single series without labels at once, so it is exported from the first
  // scrape. The value is only written by exposition(), from the figures its caller passes.
  prometheus::Gauge& openConnections = prometheus::BuildGauge()
                                           .Name("portal_open_connections")
                                           .Help("Client connections open now.")
                                           .Register(registry)
                                           .Add({});
  prometheus::Gauge& busyWorkers = prometheus::BuildGauge()
                                       .Name("portal_busy_workers")
                                       .Help("Page handlers running now.")
                                       .Register(registry)
                                       .Add({});

  prometheus::Family<prometheus::Counter>& dropped =
      prometheus::BuildCounter()
          .Name("portal_http_dropped_requests_total")
          .Help("Requests dropped before a handler saw them, by reason.")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& templateErrors =
      prometheus::BuildCounter()
          .Name("portal_template_errors_total")
          .Help("Template sets that failed, by route, portal and phase (parse, exec).")
          .Register(registry);
  prometheus::Family<prometheus::Counter>& throttled =
      prometheus::BuildCounter()
          .Name("portal_signins_throttled_total")
          .Help("Sign-ins, resets and voucher redemptions refused for too many failures.")
          .Register(registry);
  // Kept as a Counter instead of a Family because it has no labels: recording is a plain Increment
  // with no lookup by label set.
  prometheus::Counter& revocations = prometheus::BuildCounter()
                                         .Name("portal_sessions_revoked_total")
                                         .Help("Sessions revoked by sign-out or password change.")
                                         .Register(registry)
                                         .Add({});
  prometheus::Gauge& storeUp =
      prometheus::BuildGauge()
          .Name("portal_store_up")
          .Help("Whether the shared store's last command worked (1) or not (0).")
          .Register(registry)
          .Add({});
  prometheus::Family<prometheus::Counter>& storeErrors =
      prometheus::BuildCounter()
          .Name("portal_store_errors_total")
          .Help("Shared store commands that failed, by kind.")
          .Register(registry);
  prometheus::Histogram& storeDuration =
      prometheus::BuildHistogram()
          .Name("portal_store_request_duration_seconds")
          .Help("Time of each shared store command, connecting included.")
          .Register(registry)
          .Add({}, latencyBuckets());
  prometheus::Family<prometheus::Gauge>& buildInfo =
      prometheus::BuildGauge()
          .Name("portal_build_info")
          .Help("Always 1; the labels name the running build.")
          .Register(registry);
  prometheus::Counter& oldKeyCookies =
      prometheus::BuildCounter()
          .Name("portal_session_old_key_total")
          .Help(
              "Session cookies opened with an [[OldKeys]] pair: zero for a session's "
              "lifetime means the old pair can go.")
          .Register(registry)
          .Add({});

  // Guards portals, routes and modes, which can be replaced while other threads look up labels. It
  // isn't recursive, so code holding it must not call portalLabel, modeLabel, knownModes or
  // prefill, which lock it themselves. The metric objects do their own locking.
  std::mutex portalsMu;
  // std::less<> makes lookups transparent, so a string_view can be searched for without first
  // building a std::string.
  std::set<std::string, std::less<>> portals;
  std::set<std::string, std::less<>> routes;
  // The routes' backend modes, and "none" for a call without one.
  std::set<std::string, std::less<>> modes{"none"};
};

// The accepted outcome labels. prefill creates a zero series for each, and countBackendCall folds
// anything else into "other", so a new outcome has to be added here to get a label of its own. The
// same holds for the lists below and their counters.
const std::initializer_list<std::string_view> kBackendOutcomes = {
    "ok", "transport_error", "http_error", "read_error", "decode_error", "queue_timeout"};
const std::initializer_list<std::string_view> kActionOutcomes = {"success", "failure", "error"};
const std::initializer_list<std::string_view> kDropReasons = {
    "timeout", "malformed", "too_large", "closed", "write_failed", "unavailable"};
const std::initializer_list<std::string_view> kStoreErrorKinds = {"unreachable", "connection_lost",
                                                                  "timeout",     "pool_exhausted",
                                                                  "noauth",      "wrongpass",
                                                                  "readonly",    "loading",
                                                                  "misconf",     "oom",
                                                                  "busy",        "other"};
const std::initializer_list<std::string_view> kPhases = {"parse", "exec"};

// A function-local static is initialized on first call, and that is thread-safe, so recording
// works from whichever thread comes first.
Registry& reg() {
  static Registry r;
  return r;
}

// Converts to floating-point seconds without rounding to whole units: 1500 microseconds become
// 0.0015.
double seconds(Duration d) {
  return std::chrono::duration<double>(d).count();
}

// Returns value when the list has it and "other" when not, which bounds the number of series a
// label can produce. The comparison is exact and case-sensitive: "GET" passes where "get" becomes
// "other".
std::string oneOf(std::string_view value, std::initializer_list<std::string_view> allowed) {
  for (auto a : allowed)
    if (a == value) return std::string(value);
  return "other";
}

// An unconfigured portal becomes "unknown", not "other" as for the remaining labels. The answer
// depends on the set at the time of the call, so a key removed by a later setKnownPortals is
// counted as "unknown" from then on.
std::string portalLabel(std::string_view portal) {
  auto& r = reg();
  std::lock_guard lock(r.portalsMu);
  return r.portals.contains(portal) ? std::string(portal) : "unknown";
}

// Modes the routes send; anything else would be a programming error, not a new series.
std::string modeLabel(std::string_view mode) {
  auto& r = reg();
  std::lock_guard lock(r.portalsMu);
  return r.modes.contains(mode) ? std::string(mode) : "other";
}

// Pages that render templates: every route but the static trees.
bool rendersTemplates(std::string_view route) {
  return !route.starts_with("/static/");
}

// Every series whose labels are known now, at zero (Add is idempotent).
void prefill(Registry& r) {
  // Held for the whole fill so the three sets stay consistent with each other while they are
  // combined. The setters must therefore have released the lock before they call here.
  std::lock_guard lock(r.portalsMu);
  for (const auto& route : r.routes) {
    // Only GET with 200 is created ahead for a route; other methods and statuses appear when first
    // counted.
    r.requests.Add({{"route", route}, {"method", "GET"}, {"status", "200"}});
    r.requestDuration.Add({{"route", route}}, latencyBuckets());
    if (!rendersTemplates(route)) continue;
    for (auto phase : kPhases) {
      // "none" is the label countTemplateError uses for an empty portal. With two portals, a
      // template route gets (1 + 2) * 2 phases = 6 series.
      r.templateErrors.Add({{"route", route}, {"portal", "none"}, {"phase", std::string(phase)}});
      for (const auto& portal : r.portals)
        r.templateErrors.Add({{"route", route}, {"portal", portal}, {"phase", std::string(phase)}});
    }
  }
  for (const auto& portal : r.portals) {
    // Full cross product of portal, mode and outcome: one portal with modes "none" and one other
    // gives 2 * 6 = 12 counters and 2 histograms. Each added mode multiplies across the portals.
    for (const auto& mode : r.modes) {
      for (auto outcome : kBackendOutcomes)
        r.backendCalls.Add({{"portal", portal}, {"mode", mode}, {"outcome", std::string(outcome)}});
      r.backendDuration.Add({{"portal", portal}, {"mode", mode}}, latencyBuckets());
    }
    for (auto* family : r.actions)
      for (auto outcome : kActionOutcomes)
        family->Add({{"portal", portal}, {"outcome", std::string(outcome)}});
    r.throttled.Add({{"portal", portal}});
  }
  for (auto reason : kDropReasons) r.dropped.Add({{"reason", std::string(reason)}});
  for (auto kind : kStoreErrorKinds) r.storeErrors.Add({{"kind", std::string(kind)}});
}

// Process figures as the Prometheus client libraries name them.
void appendProcessMetrics(std::string& out) {
  // Writes one metric in the text format: its HELP line, its TYPE line and one sample without
  // labels. These figures bypass the registry, so their names must not also be registered there.
  auto line = [&out](std::string_view name, std::string_view type, std::string_view help,
                     double value) {
    char num[64];
    // 17 significant digits are enough to carry a double through text without loss, which matters
    // for large byte counts and for the start time with its fraction.
    std::snprintf(num, sizeof num, "%.17g", value);
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
    out.append(name).append(" ").append(num).append("\n");
  };
  long page = sysconf(_SC_PAGESIZE);
  long ticks = sysconf(_SC_CLK_TCK);
  double rss = 0, vsize = 0;
  // The first two fields of statm are total and resident size, counted in pages. 2500 resident
  // pages of 4096 bytes make 10240000 bytes. If the file can't be opened, both figures are
  // reported as 0.
  if (std::ifstream statm("/proc/self/statm"); statm) {
    long size = 0, resident = 0;
    statm >> size >> resident;
    rss = static_cast<double>(resident) * static_cast<double>(page);
    vsize = static_cast<double>(size) * static_cast<double>(page);
  }
  double fds = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    // Each entry is named after a descriptor number; "." and ".." are skipped.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++fds;
    closedir(d);
    --fds;  // the directory's own descriptor
  }
  rusage ru{};
  // RUSAGE_SELF covers all threads of the process. Seconds and microseconds are summed separately
  // for user and system time: 3 s + 1 s and 250000 + 500000 microseconds give 4.75.
  getrusage(RUSAGE_SELF, &ru);
  double cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // Start time: boot time plus the process's start in clock ticks after boot.
  double start = 0;
  {
    std::ifstream statFile("/proc/self/stat");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself contain spaces or ")", so fields can
    // only be counted reliably after the last ")". Adding 2 below skips it and the space that
    // follows.
    auto close = stat.rfind(')');
    if (close != std::string::npos) {
      std::istringstream fields(stat.substr(close + 2));
      std::string field;
      // Fields after the name start at 3 (state); starttime is field 22.
      for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) start = std::stod(field) / static_cast<double>(ticks);
    }
    std::ifstream procStat("/proc/stat");
    std::string key;
    double btime = 0;
    // Reads word by word until "btime", whose next word is the boot time in seconds since the
    // epoch. With btime 1700000000 and a start of 12345 ticks at 100 per second, the result is
    // 1700000123.45.
    while (procStat >> key) {
      if (key == "btime") {
        procStat >> btime;
        break;
      }
    }
    start += btime;
  }
  rlimit nofile{};
  // An unlimited or unreadable limit is reported as 0.
  double maxFds = getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY
                      ? static_cast<double>(nofile.rlim_cur)
                      : 0;
  line("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.", vsize);
  line("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.", rss);
  line("process_max_fds", "gauge", "Maximum number of open file descriptors.", maxFds);
  line("process_open_fds", "gauge", "Number of open file descriptors.", fds);
  line("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
       cpu);
  line("process_start_time_seconds", "gauge",
       "Start time of the process since unix epoch in seconds.", start);
}

}  // namespace

// The method and status are bounded here: 404 stays "404", while 700 becomes "other". The route is
// used as given, so callers must pass a pattern, such as the result of routeLabel, and not a raw
// path. The duration is kept by route alone, which saves a histogram per method and status.
void countRequest(std::string_view route, std::string_view method, int status, Duration took) {
  auto& r = reg();
  std::string m = oneOf(method, {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"});
  std::string s = status >= 100 && status <= 599 ? std::to_string(status) : "other";
  r.requests.Add({{"route", std::string(route)}, {"method", m}, {"status", s}}).Increment();
  r.requestDuration.Add({{"route", std::string(route)}}, latencyBuckets()).Observe(seconds(took));
}

// Portal and mode are resolved once so that the counter and the histogram carry the same labels.
// The outcome is left off the histogram, so failed calls weigh in the durations too.
void countBackendCall(std::string_view portal, std::string_view mode, std::string_view outcome,
                      Duration took) {
  auto& r = reg();
  std::string p = portalLabel(portal);
  std::string m = modeLabel(mode);
  r.backendCalls.Add({{"portal", p}, {"mode", m}, {"outcome", oneOf(outcome, kBackendOutcomes)}})
      .Increment();
  r.backendDuration.Add({{"portal", p}, {"mode", m}}, latencyBuckets()).Observe(seconds(took));
}

// The enum value picks the family from Registry::actions, so it must be one of the declared
// enumerators.
void countAction(Action action, std::string_view portal, std::string_view outcome) {
  auto& r = reg();
  r.actions[static_cast<std::size_t>(action)]
      ->Add({{"portal", portalLabel(portal)}, {"outcome", oneOf(outcome, kActionOutcomes)}})
      .Increment();
}

// The information is in the labels and the value is just 1. A second call with other arguments
// would add another series beside the first, not replace it.
void setBuildInfo(std::string_view version, std::string_view revision) {
  reg()
      .buildInfo.Add({{"version", std::string(version)}, {"revision", std::string(revision)}})
      .Set(1);
}

void countOldKeyCookie() {
  reg().oldKeyCookies.Increment();
}

// Replaces the whole set, so the argument must be the complete list. Series already created for a
// removed portal stay in the registry with their values. The inner block ends the lock before
// prefill takes it again.
void setKnownPortals(std::vector<std::string> keys) {
  auto& r = reg();
  {
    std::lock_guard lock(r.portalsMu);
    r.portals.clear();
    r.portals.insert(keys.begin(), keys.end());
  }
  prefill(r);
}

// May run before or after the other two setters: each of them refills from all three sets, so the
// last call completes the combinations.
void setKnownRoutes(std::vector<std::string> patterns) {
  auto& r = reg();
  {
    std::lock_guard lock(r.portalsMu);
    r.routes.clear();
    r.routes.insert(patterns.begin(), patterns.end());
  }
  prefill(r);
}

void setKnownModes(std::vector<std::string> modes) {
  auto& r = reg();
  {
    std::lock_guard lock(r.portalsMu);
    // Assigning drops the former modes and puts "none" back, which a call without a mode relies
    // on.
    r.modes = {"none"};
    r.modes.insert(modes.begin(), modes.end());
  }
  prefill(r);
}

// Returns a copy made under the lock, so the caller can iterate over it while a setter runs.
std::set<std::string, std::less<>> knownModes() {
  auto& r = reg();
  std::lock_guard lock(r.portalsMu);
  return r.modes;
}

// Pattern "/" with path "/" gives "/", but "/" with "/nothing" gives "unmatched", as does an empty
// pattern. A subtree pattern keeps its own label: "/static/css/" with "/static/css/a.css" gives
// "/static/css/".
std::string routeLabel(std::string_view pattern, std::string_view path) {
  if (pattern.empty() || (pattern == "/" && path != "/")) return "unmatched";
  return std::string(pattern);
}

// Shares the counter of countRequest, with a word in place of the status code, and adds nothing to
// the duration histogram because no answer was built.
void countAbandoned(std::string_view route, std::string_view method) {
  auto& r = reg();
  std::string m = oneOf(method, {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"});
  r.requests.Add({{"route", std::string(route)}, {"method", m}, {"status", "abandoned"}})
      .Increment();
}

void countDropped(std::string_view reason) {
  reg().dropped.Add({{"reason", oneOf(reason, kDropReasons)}}).Increment();
}

void countTemplateError(std::string_view route, std::string_view portal, std::string_view phase) {
  auto& r = reg();
  // An empty portal means there was none to name and matches the prefilled "none" series; a
  // nonempty key that isn't configured becomes "unknown".
  std::string p = portal.empty() ? "none" : portalLabel(portal);
  r.templateErrors
      .Add({{"route", std::string(route)}, {"portal", p}, {"phase", oneOf(phase, kPhases)}})
      .Increment();
}

void countThrottled(std::string_view portal) {
  auto& r = reg();
  r.throttled.Add({{"portal", portalLabel(portal)}}).Increment();
}

void countRevocation() {
  reg().revocations.Increment();
}

void setStoreUp(bool up) {
  reg().storeUp.Set(up ? 1 : 0);
}

void countStoreError(std::string_view kind) {
  reg().storeErrors.Add({{"kind", oneOf(kind, kStoreErrorKinds)}}).Increment();
}

void observeStoreRequest(Duration took) {
  reg().storeDuration.Observe(seconds(took));
}

// The gauges are set before Collect so that this very output shows them. The process figures go
// after the serialized registry as plain text.
std::string exposition(const ServerGauges& gauges) {
  auto& r = reg();
  r.openConnections.Set(static_cast<double>(gauges.openConnections));
  r.busyWorkers.Set(static_cast<double>(gauges.busyWorkers));
  std::string out = prometheus::TextSerializer().Serialize(r.registry.Collect());
  appendProcessMetrics(out);
  return out;
}

}  // namespace metrics
