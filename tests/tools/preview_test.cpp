// render-page: flags, the page data files of each kind, and the exit status of every
// failure class.
#include "render-page/preview.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render-page/page_data.hpp"
#include "view/render.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test its own directory for templates and data, and runs previewPage in-process with a
// list of command-line arguments.
class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name together keep tests that run in parallel, or in separate
    // processes, from sharing files.
    dir_ = fs::temp_directory_path() /
           ("view-preview-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader. Writing the same name again replaces the old
    // content.
    std::ofstream(dir_ / name, std::ios::trunc) << text;
    return (dir_ / name).string();
  }
  // One template file named _base.html with the given body, and a data file.
  renderpage::PreviewResult run(const std::string& base, const std::string& data,
                          const std::string& page = "generic") {
    // Both files are written while this list is being built, so they exist before previewPage
    // starts. The names are fixed, so a second run in the same test overwrites the first one's
    // files.
    std::vector<std::string> args = {
        "-files", write("_base.html", base), "-data", write("data.json", data), "-page", page};
    return renderpage::previewPage(args);
  }

  fs::path dir_;
};

// With the generic page there are no typed fields: the number 1 arrives as float64, null as nil
// and an array as []interface {}. Printed text is HTML-escaped, which is why nil shows up as
// &lt;nil&gt; and the string <i> as &lt;i&gt;.
TEST_F(PreviewTest, GenericDataBecomesPlainValues) {
  auto r =
      run("{{printf \"%T %v|\" .n .n}}{{printf \"%v %T|\" .z .list}}{{.obj.b}} {{len .obj}}|{{.s}}",
          R"({"n": 1, "z": null, "list": [1, "a", true], "obj": {"b": 2.5, "a": {}}, "s": "<i>"})");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "float64 1|&lt;nil&gt; []interface {}|2.5 2|&lt;i&gt;");
  EXPECT_EQ(r.err, "");
}

TEST_F(PreviewTest, FailuresExitWithTheirClassAndNothingOnStdout) {
  struct Row {
    std::string base, data, page;
    int status;
    std::string prefix;
  };
  // Bad flags and bad data share status 2 and differ by prefix; template parse errors give 3 and
  // execution errors 4. The numeric rows fail on range or form: 1e400 exceeds a double, 40000
  // exceeds the int16 maximum of 32767, 1.5 is not whole, and 1e39 exceeds the float maximum of
  // about 3.4e38.
  const Row rows[] = {
      {"x", "{}", "nosuchpage", 2, "USAGE: "},
      {"x", "{", "generic", 2, "DATA: "},
      {"x", "[1, 1e400]", "generic", 2, "DATA: "},
      {"x", R"({"PageItems": {"ESTDays": 40000}})", "overview", 2, "DATA: "},
      {"x", R"({"PageItems": {"ESTDays": 1.5}})", "overview", 2, "DATA: "},
      {"x", R"({"PageItems": {"Name": 5}})", "settings", 2, "DATA: "},
      {"x", R"({"LoggedIn": "yes"})", "help", 2, "DATA: "},
      {"x", R"({"PageItems": {"Transactions": {}}})", "history", 2, "DATA: "},
      {"x", R"({"PageItems": {"CurrencyWallet": 1e39}})", "overview", 2, "DATA: "},
      {"{{if}}", "{}", "generic", 3, "PARSE: "},
      {"{{noSuchFunction 1}}", "{}", "generic", 3, "PARSE: "},
      {"partial {{convertWatts .s}}", R"({"s": "text"})", "generic", 4, "EXEC: "},
      {"partial {{index .l 5}}", R"({"l": []})", "generic", 4, "EXEC: "},
  };
  for (const auto& row : rows) {
    auto r = run(row.base, row.data, row.page);
    EXPECT_EQ(r.exitStatus, row.status) << row.base << " " << row.data << ": " << r.err;
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(row.prefix, 0), 0u) << r.err;
    // The two EXEC rows emit "partial " before they fail, so an empty out shows that output
    // produced before an error is withheld.
    EXPECT_EQ(r.out, "") << row.data;
  }
}

TEST_F(PreviewTest, FlagsAndMissingFiles) {
  // Neither flag, one of the two missing, a flag without its value, an unknown flag and a stray
  // argument. The row with -bogus names both files, neither written by this test, yet expects
  // USAGE, so flags are judged before files are read.
  const std::vector<std::vector<std::string>> usage = {
      {},
      {"-files", "a.html"},
      {"-data", "d.json"},
      {"-files", "a.html", "-data"},
      {"-files=a.html", "-data=d.json", "-bogus", "1"},
      {"stray"},
  };
  for (const auto& args : usage) {
    auto r = renderpage::previewPage(args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.err.rfind("USAGE: ", 0), 0u) << r.err;
  }
  std::string data = write("d.json", "{}");
  std::string base = write("_base.html", "ok");
  auto missingData = renderpage::previewPage(
      std::vector<std::string>{"-files", base, "-data", (dir_ / "none.json").string()});
  EXPECT_EQ(missingData.exitStatus, 2);
  EXPECT_EQ(missingData.err.rfind("DATA: ", 0), 0u) << missingData.err;
  // Also covers the spellings with two dashes and with an equals sign, and a comma-separated file
  // list. An unreadable template counts as status 3, like a parse error, whereas a missing data
  // file above gives 2.
  auto missingFile = renderpage::previewPage(std::vector<std::string>{
      "--files=" + base + "," + (dir_ / "theme.tpl").string(), "-data=" + data});
  EXPECT_EQ(missingFile.exitStatus, 3);
  EXPECT_NE(missingFile.err.find("theme.tpl"), std::string::npos) << missingFile.err;
  auto ok = renderpage::previewPage(std::vector<std::string>{"-files", base, "-data", data});
  EXPECT_EQ(ok.exitStatus, 0);
  EXPECT_EQ(ok.out, "ok");
}

// The values sit where a wrong type would show. 16777217 is 2^24 + 1, which a float32 rounds to
// 16777216; 9007199254740993 is 2^53 + 1, which a detour through double would turn into ...992.
// The keys "transactions" and "TRANSACTION" must match despite their case, and the member
// "Unknown" is ignored.
TEST_F(PreviewTest, TypedFieldsKeepTheirPrecision) {
  auto r =
      run("{{with .PageItems}}{{printf \"%T %v\" .CurrencyWallet .CurrencyWallet}}|"
          "{{printf \"%T %v\" .ESTDays .NotifyDays}}|"
          "{{range .Transactions}}{{.Transaction}} {{printf \"%T\" .Amount}} {{.Amount}}{{end}}|"
          "{{index .Portal \"north\"}}{{end}}",
          R"({"PageItems": {"CurrencyWallet": 16777217, "ESTDays": -3, "NotifyDays": 127,
          "transactions": [{"TRANSACTION": 9007199254740993, "amount": 0.1}],
          "Portal": {"north": "North"}, "Unknown": [1, 2]}})",
          "history");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // The plus sign of the exponent is HTML-escaped to &#43;. The amount prints as 0.1, the shortest
  // text for that float32, not as its widened double value.
  EXPECT_EQ(r.out, "float32 1.6777216e&#43;07|int16 127|9007199254740993 float32 0.1|North");
}

// On the overview page "usageday" replaces both the Usage and the Chart given in the file. Each
// entry's timestamp2 becomes the label and its numeric timestamp the sort key, so the chart starts
// with "a" (timestamp 1) although "b" comes first in the file.
TEST(PageData, OverviewBuildsUsageAndChartFromUsageday) {
  const char* json = R"({"PageItems": {"Usage": [{"Timestamp": "old", "UsageDiff": 1}],
      "Chart": {"type": "ignored"}},
      "usageday": [{"timestamp": 2, "timestamp2": "b", "usagediff": 250},
                   {"timestamp": 1, "timestamp2": "a", "usagediff": 1500}]})";
  auto overview = renderpage::readPageData(json, "overview");
  ASSERT_TRUE(overview.has_value()) << overview.error();
  const auto& it = overview->PageItems;
  ASSERT_TRUE(it.Usage.has_value());
  ASSERT_EQ(it.Usage->size(), 2u);
  // The usage list keeps the file's order; the chart is sorted by timestamp.
  EXPECT_EQ((*it.Usage)[0].Timestamp, "b");
  EXPECT_EQ((*it.Usage)[1].UsageDiff, 1500);
  ASSERT_TRUE(it.Chart.has_value() && it.Chart->Data.has_value());
  EXPECT_EQ((*it.Chart->Data)[0].Date, "a");
  // The chart divides usagediff by 1000: 1500 becomes 1.5, while the usage list above keeps 1500.
  EXPECT_EQ((*it.Chart->Data)[0].KWH, 1.5);
  EXPECT_EQ(it.Chart->Type, "serial");

  // Without "usageday" the overview still has its chart, with no data points, and
  // keeps the file's own Usage.
  auto bare = renderpage::readPageData(R"({"PageItems": {"Usage": [{"Timestamp": "x"}]}})", "overview");
  ASSERT_TRUE(bare.has_value());
  // The chart object exists but its Data is unset, which is distinct from an empty list.
  ASSERT_TRUE(bare->PageItems.Chart.has_value());
  EXPECT_FALSE(bare->PageItems.Chart->Data.has_value());
  ASSERT_TRUE(bare->PageItems.Usage.has_value());
  EXPECT_EQ((*bare->PageItems.Usage)[0].Timestamp, "x");

  // Other pages ignore both.
  auto history = renderpage::readPageData(json, "history");
  ASSERT_TRUE(history.has_value());
  EXPECT_FALSE(history->PageItems.Chart.has_value());
  ASSERT_TRUE(history->PageItems.Usage.has_value());
  EXPECT_EQ((*history->PageItems.Usage)[0].Timestamp, "old");
}

TEST_F(PreviewTest, TransactionTypesInWordsThatAThemeMayRename) {
  const std::string site = std::string(PORTAL_SOURCE_DIR) + "/site/static/";
  std::string data = write("history.json", R"({"LoggedIn": true, "PageItems": {"Transactions": [
      {"type": "CC", "ststoken": "12345678901234567890"}, {"type": "PC"}, {"type": "Refund"}]}})");
  // Renders one page with the given theme and collects the type cells in row order. A failed
  // render is reported but doesn't stop the test; its output has no cells, so the caller's
  // comparison fails as well.
  auto typesOf = [&](const std::string& theme, const std::string& page) {
    std::string files = site + "_base.html," + (page == "history" ? theme + "," + site + "history.html"
                                                                   : site + "overview.html," + theme);
    auto r = renderpage::previewPage(
        std::vector<std::string>{"-page", page, "-data", data, "-files", files});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<std::string> types;
    // The type is the cell labelled "Type" of each transaction row.
    const std::string cell = "<td data-label=\"Type\">";
    // Each find resumes after the previous label, so the loop moves forward one cell at a time and
    // ends when no label is left.
    for (std::size_t at = r.out.find(cell); at != std::string::npos; at = r.out.find(cell, at)) {
      at += cell.size();
      types.push_back(r.out.substr(at, r.out.find("</td>", at) - at));
    }
    return types;
  };
  using Types = std::vector<std::string>;
  // The theme is parsed before the history page and after the overview: it wins on both.
  for (const char* page : {"history", "overview"}) {
    // CC and PC are put into words by the theme; Refund has no wording of its own in either theme
    // and appears unchanged.
    EXPECT_EQ(typesOf(site + "portal/north/theme.tpl", page),
              (Types{"Card payment", "Voucher", "Refund"}))
        << page;
    EXPECT_EQ(typesOf(site + "portal/south/theme.tpl", page),
              (Types{"Card top-up", "Voucher card", "Refund"}))
        << page;
  }
}

// Renders the example data files with the real site templates, so a change to a template, a theme
// or an example that breaks their fit shows up here.
TEST(PageData, ShippedExamplesRenderWithTheSiteTemplates) {
  const std::string src = PORTAL_SOURCE_DIR;
  struct Row {
    const char* page;
    const char* data;
    std::vector<const char*> files;
    std::vector<const char*> shows;  // texts the page must hold
  };
  // The file order varies by page, with the theme before or after the page template. A row with an
  // empty last list checks only the exit status and the html tag.
  const Row rows[] = {
      {"landing", "landing", {"_base.html", "index.html", "portal/default/theme.tpl"}, {}},
      {"overview",
       "overview",
       {"_base.html", "overview.html", "portal/north/theme.tpl"},
       // The monthly view, oldest month first, and the token with its copy button.
       {"<tr><td>Jan 2019</td><td class=\"text-end\">289.95</td></tr>\n"
        "                  <tr><td>Feb 2019</td>",
        "id=\"usage-month-chart\"", "data-copy=\"12345678901234567890\"",
        "href=\"/download/transactions.csv\""}},
      {"history",
       "history",
       {"_base.html", "portal/north/theme.tpl", "history.html"},
       {"href=\"/download/usage.csv\""}},
      {"settings", "settings", {"_base.html", "settings.html", "portal/south/theme.tpl"}, {}},
      {"purchase", "purchase", {"_base.html", "portal/south/theme.tpl", "purchase.html"}, {}},
      {"purchase",
       "purchase-receipt",
       {"_base.html", "portal/south/theme.tpl", "purchase.html"},
       {"<code id=\"receipt-token\">1234 5678 9012 3456 7890</code>", "<dd>$25.00</dd>",
        "<dd>12.50 kWh</dd>", "<dd>5013</dd>"}},
      {"help", "help", {"_base.html", "portal/default/theme.tpl", "help.html"}, {}},
  };
  for (const auto& row : rows) {
    std::string files;
    // The comma goes before each name except the first, giving the single list that -files
    // expects.
    for (const char* f : row.files) files += (files.empty() ? "" : ",") + src + "/site/static/" + f;
    auto r = renderpage::previewPage(
        std::vector<std::string>{"-page", row.page, "-data",
                                 src + "/examples/pages/" + row.data + ".json", "-files", files});
    EXPECT_EQ(r.exitStatus, 0) << row.data << ": " << r.err;
    EXPECT_NE(r.out.find("<html"), std::string::npos) << row.data;
    for (const char* text : row.shows)
      EXPECT_NE(r.out.find(text), std::string::npos) << row.data << " lacks " << text;
  }
}

}  // namespace
