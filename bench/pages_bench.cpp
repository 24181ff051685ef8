// Cost of rendering each real page of site/static with its sample data: a request whose
// set must be built (read and parse, escape, execute: a cache miss), one whose set is
// kept (stat each file, execute: a cache hit), and execution alone. Also the overview's 90-day
// usage chart written as JSON.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "backend/records.hpp"
#include "tmpl/template.hpp"
#include "view/chart.hpp"
#include "view/json.hpp"
#include "render-page/page_data.hpp"
#include "view/render.hpp"

namespace {

const tmpl::FuncMap& funcs() {
  static const tmpl::FuncMap f = view::templateFuncs();
  return f;
}

struct PageSet {
  const char* name;
  const char* kind;  // page kind of the sample data file examples/pages/KIND.json
  std::vector<std::string> files;
};

// The file lists the page handlers use (a signed-in customer of the portal "north").
const std::vector<PageSet>& pageSets() {
  static const std::vector<PageSet> sets = {
      {"landing", "landing", {"_base.html", "index.html", "portal/default/theme.tpl"}},
      {"overview", "overview", {"_base.html", "overview.html", "portal/north/theme.tpl"}},
      {"history", "history", {"_base.html", "portal/north/theme.tpl", "history.html"}},
      {"settings", "settings", {"_base.html", "settings.html", "portal/north/theme.tpl"}},
      {"purchase", "purchase", {"_base.html", "portal/north/theme.tpl", "purchase.html"}},
      {"help_theme", "help", {"_base.html", "portal/north/theme.tpl", "help.html"}},
      {"help_plain", "help", {"_base.html", "help.html"}},
  };
  return sets;
}

[[noreturn]] void die(const std::string& msg) {
  std::cerr << "pages_bench: " << msg << "\n";
  std::exit(1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

tmpl::Value pageValue(const PageSet& set) {
  std::string path = std::string(PORTAL_SOURCE_DIR) + "/examples/pages/" + set.kind + ".json";
  auto page = renderpage::readPageData(readFile(path), set.kind);
  if (!page) die(path + ": " + page.error());
  return view::toValue(*page);
}

std::vector<std::string> sitePaths(const PageSet& set) {
  std::vector<std::string> paths;
  for (const auto& f : set.files)
    paths.push_back(std::string(PORTAL_SOURCE_DIR) + "/site/static/" + f);
  return paths;
}

// One page request: parse (with the file reads), escape, execute.
void benchRequest(benchmark::State& state, const PageSet& set) {
  const tmpl::Value data = pageValue(set);
  const std::vector<std::string> paths = sitePaths(set);
  std::size_t bytes = 0;
  for (auto _ : state) {
    tmpl::Template t("_base.html");
    t.funcs(funcs());
    if (auto r = t.parseFiles(paths); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    std::string out;
    if (auto r = t.execute(out, data); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}

// A page request as the renderer makes it now: the kept set, its files checked with
// stat, then executed (a cache hit).
void benchCacheHit(benchmark::State& state, const PageSet& set) {
  const tmpl::Value data = pageValue(set);
  const std::vector<std::string> paths = sitePaths(set);
  view::TemplateCache cache;
  for (auto _ : state) {
    auto t = cache.get(paths, funcs());
    if (!t) {
      state.SkipWithError(t.error().c_str());
      break;
    }
    std::string out;
    if (auto r = (*t)->execute(out, data); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
  state.counters["builds"] = static_cast<double>(cache.builds());
}

// Executing a set that is already parsed and escaped.
void benchExecute(benchmark::State& state, const PageSet& set) {
  const tmpl::Value data = pageValue(set);
  tmpl::Template t("_base.html");
  t.funcs(funcs());
  std::string warm;
  if (auto r = t.parseFiles(sitePaths(set)); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  if (auto r = t.execute(warm, data); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  for (auto _ : state) {
    std::string out;
    out.reserve(warm.size());
    if (auto r = t.execute(out, data); !r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// 90 days of readings in backend order (newest first), as the overview receives them.
std::vector<backend::UsageDay> ninetyDays() {
  std::vector<backend::UsageDay> days;
  const std::int64_t last = 1551916800;  // 2019-03-07
  for (int i = 0; i < 90; ++i) {
    std::int64_t ts = last - std::int64_t{86400} * i;
    char date[16];
    std::time_t t = ts;
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
    days.push_back({.Timestamp = ts,
                    .Timestamp2 = date,
                    .Created = std::string(date) + " 00:05:00",
                    .UsageDiff = 6000.0 + (i * 737) % 5000});
  }
  return days;
}

// Writing the chart configuration the overview page embeds.
void BM_ChartJSON90(benchmark::State& state) {
  auto days = ninetyDays();
  const view::UsageChart chart = view::getUsageChart(days);
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto json = view::marshalJSON(view::toValue(chart));
    if (!json) {
      state.SkipWithError("chart not encodable");
      break;
    }
    bytes = json->size();
    benchmark::DoNotOptimize(json);
  }
  state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChartJSON90);

// Sorting the readings and building the chart too, from a fresh copy of the reply's list.
void BM_ChartBuildAndJSON90(benchmark::State& state) {
  const auto days = ninetyDays();
  for (auto _ : state) {
    auto copy = days;
    auto json = view::marshalJSON(view::toValue(view::getUsageChart(copy)));
    if (!json) {
      state.SkipWithError("chart not encodable");
      break;
    }
    benchmark::DoNotOptimize(json);
  }
}
BENCHMARK(BM_ChartBuildAndJSON90);

}  // namespace

int main(int argc, char** argv) {
  for (const auto& set : pageSets()) {
    benchmark::RegisterBenchmark((std::string("BM_PageRequest/") + set.name).c_str(),
                                 [&set](benchmark::State& s) { benchRequest(s, set); });
    benchmark::RegisterBenchmark((std::string("BM_PageExecute/") + set.name).c_str(),
                                 [&set](benchmark::State& s) { benchExecute(s, set); });
    benchmark::RegisterBenchmark((std::string("BM_PageCacheHit/") + set.name).c_str(),
                                 [&set](benchmark::State& s) { benchCacheHit(s, set); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
