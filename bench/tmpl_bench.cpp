// Parsing and executing a realistic page set (base, page, theme; about 10 KB) with a
// page record, as every page request does. Parse reads the files from disk too.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tmpl/template.hpp"

namespace {

using tmpl::Field;
using tmpl::ParamType;
using tmpl::Value;

tmpl::FuncMap benchFuncs() {
  // Stand-ins with the portal's signatures; the engine's cost is what is measured.
  tmpl::FuncMap fm;
  // Ignores its argument and returns a fixed date, so no date formatting enters the figures.
  fm["formatDate"] = {{ParamType::Any}, std::nullopt, [](std::span<const Value>) {
                        return std::expected<Value, std::string>(Value::string("2019-03-07 14:05"));
                      }};
  // Divides by 1000: the account's KWHCredit of 84500 would give 84.5.
  fm["convertWatts"] = {
      {ParamType::Float64}, std::nullopt, [](std::span<const Value> a) {
        return std::expected<Value, std::string>(Value::float64(a[0].asFloat() / 1000));
      }};
  // Returns the same chart text whatever it is given. The text is marked as JS content instead of
  // being a plain string, which is how the engine can tell script from text when it escapes.
  fm["marshal"] = {
      {ParamType::Any}, std::nullopt, [](std::span<const Value>) {
        return std::expected<Value, std::string>(Value::string(
            "{\n  \"type\": \"bar\",\n  \"data\": {\n   \"labels\": [\"03-01\", "
            "\"03-02\", \"03-03\"],\n   \"datasets\": [{\"data\": [4.2, 3.9, 5.1]}]\n  "
            "}\n }",
            tmpl::ContentKind::JS));
      }};
  // Splits a token into groups of four with a blank between them: "12345678901234567890" gives
  // "1234 5678 9012 3456 7890". Characters after the 20th are dropped, a short last group is kept
  // ("123456" gives "1234 56"), and an empty token gives an empty string.
  fm["formatSTS"] = {{ParamType::String}, std::nullopt, [](std::span<const Value> a) {
                       const std::string& t = a[0].asString();
                       std::string out;
                       for (std::size_t i = 0; i < t.size() && i < 20; i += 4) {
                         if (!out.empty()) out += ' ';
                         out += t.substr(i, 4);
                       }
                       return std::expected<Value, std::string>(Value::string(out));
                     }};
  fm["overviewBlocksClass"] = {{ParamType::Bool}, std::nullopt, [](std::span<const Value> a) {
                                 return std::expected<Value, std::string>(Value::string(
                                     a[0].asBool() ? "col-xs-12 col-md-4" : "col-xs-12 col-md-6"));
                               }};
  return fm;
}

// Builds the page from the inside out: the lists and the account first, then the items that hold
// them, then the page. The values are fixed, so each run renders the same record.
Value pageRecord() {
  std::vector<Value> menu;
  // Only "Overview" is marked active, the same word as the page's title, so the menu holds both
  // cases of the flag. Each address is the label after a slash, such as "/Overview".
  for (const char* label : {"Overview", "History", "Purchase", "Settings", "Help"})
    menu.push_back(Value::record(
        "main.MenuItem", {{"Label", "", Value::string(label)},
                          {"Href", "", Value::string(std::string("/") + label)},
                          {"Active", "", Value::boolean(std::string(label) == "Overview")}}));
  std::vector<Value> txs;
  // Twenty rows that differ: every third one from the first is a purchase (7 of them, the other 13
  // are vouchers), amounts run from 25.5 to 44.5 and units from 15000 to 16900.
  for (int i = 0; i < 20; ++i)
    txs.push_back(Value::record(
        "main.Transaction", {{"Timestamp", "timestamp", Value::string("2019-03-07 14:05:09")},
                             {"Type", "type", Value::string(i % 3 == 0 ? "purchase" : "voucher")},
                             {"Amount", "amount", Value::float64(25.5 + i)},
                             {"Units", "units", Value::float64(15000 + 100.0 * i)},
                             {"Token", "token", Value::string("12345678901234567890")}}));
  std::vector<Value> readings;
  // The remainder keeps the day to one digit after the "0": rows 0 to 8 give 2019-03-01 to
  // 2019-03-09, and row 9 is 2019-03-01 again. Rows 0, 4 and 8 are estimated. The source "meter
  // <AMR>" holds angle brackets, which HTML output has to escape.
  for (int i = 0; i < 10; ++i)
    readings.push_back(Value::record(
        "main.Reading",
        {{"Created", "created", Value::string("2019-03-0" + std::to_string(i % 9 + 1))},
         {"Value", "value", Value::float64(123456.0 + i * 1000)},
         {"Estimated", "estimated", Value::boolean(i % 4 == 0)},
         {"Source", "source", Value::string("meter <AMR>")}}));
  // The name holds an apostrophe and an ampersand, so this record too has text that needs escaping
  // in HTML.
  Value account =
      Value::record("main.Account", {{"AccountNumber", "", Value::string("0100200300")},
                                     {"MeterNumber", "", Value::string("04123456789")},
                                     {"Name", "", Value::string("Jane O'Neil & Sons")},
                                     {"Address", "", Value::string("12 Main Road, Springfield")},
                                     {"Credit", "", Value::float64(123.45)},
                                     {"KWHCredit", "", Value::float64(84500)},
                                     {"ESTDays", "", Value::integer(17)},
                                     {"Arrears", "", Value::float64(12.5)}});
  Value items = Value::record(
      "main.Items", {{"InfoMessage", "", Value::string("")},
                     {"PlenxCards", "", Value::boolean(true)},
                     {"Symbol", "", Value::string("R")},
                     {"VoucherHint", "", Value::string("16 digits")},
                     {"Account", "", account},
                     {"Transactions", "", Value::list(std::move(txs), "[]main.Transaction")},
                     {"Readings", "", Value::list(std::move(readings), "[]main.Reading")},
                     {"Chart", "", Value::map({{"type", Value::string("bar")}})}});
  Value user = Value::record("main.User", {{"Name", "", Value::string("Jane")},
                                           {"Account", "", Value::string("0100200300")}});
  return Value::record("main.Page", {{"Title", "", Value::string("Overview")},
                                     {"Portal", "", Value::string("sunrise")},
                                     {"Message", "", Value::string("")},
                                     {"User", "", user},
                                     {"Menu", "", Value::list(std::move(menu), "[]main.MenuItem")},
                                     {"Items", "", items}});
}

const std::vector<std::string>& files() {
  // Built on the first call and kept, so joining the paths is not repeated in the timed loops.
  // TMPL_PAGES_DIR is fixed at build time. The first file has the name each benchmark gives its
  // template, "_base.html".
  static const std::vector<std::string> f = {std::string(TMPL_PAGES_DIR) + "/_base.html",
                                             std::string(TMPL_PAGES_DIR) + "/overview.html",
                                             std::string(TMPL_PAGES_DIR) + "/theme.tpl"};
  return f;
}

void BM_TmplParse(benchmark::State& state) {
  const auto fm = benchFuncs();
  for (auto _ : state) {
    // A new template in each iteration, so no parsed state is carried over. The functions are
    // registered before the files are parsed, an order all the benchmarks here keep. Nothing is
    // executed, so the escaping done on first execution is not in this figure.
    tmpl::Template t("_base.html");
    t.funcs(fm);
    if (!t.parseFiles(files())) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_TmplParse);

// One request: parse, escape on first execution, execute.
void BM_TmplRequest(benchmark::State& state) {
  const auto fm = benchFuncs();
  // The record and the function map are made once outside the loop: the figure covers the template
  // work, not the gathering of page data.
  const Value page = pageRecord();
  std::size_t bytes = 0;
  for (auto _ : state) {
    tmpl::Template t("_base.html");
    t.funcs(fm);
    if (!t.parseFiles(files())) state.SkipWithError("parse failed");
    // Starts empty and without reserved space, so the growth of the string counts here, unlike in
    // BM_TmplExecute.
    std::string out;
    if (auto r = t.execute(out, page); !r) state.SkipWithError(r.error().c_str());
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The size of the last page rendered, reported as a plain value and not as a rate; it shows when
  // a change in time comes from a change in output.
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TmplRequest);

// Executing an already escaped set.
void BM_TmplExecute(benchmark::State& state) {
  const Value page = pageRecord();
  tmpl::Template t("_base.html");
  t.funcs(benchFuncs());
  if (!t.parseFiles(files())) state.SkipWithError("parse failed");
  std::string warm;
  // This untimed execution does the escaping, which happens once per set, so the loop measures
  // execution alone. Its output also gives the size to reserve below.
  if (auto r = t.execute(warm, page); !r) state.SkipWithError(r.error().c_str());
  for (auto _ : state) {
    std::string out;
    // Room for the whole page up front, so that regrowing the string while writing is not
    // measured.
    out.reserve(warm.size());
    if (!t.execute(out, page)) state.SkipWithError("execute failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_TmplExecute);

}  // namespace

BENCHMARK_MAIN();
