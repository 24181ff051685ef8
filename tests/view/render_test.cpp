// The rendering step: files read under BaseDir on every request, block override order,
// the 200, 500 and abandoned-request answers, and escaping of backend text.
#include "view/render.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"
#include "view/json.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test its own directory with a base file, a page file and one theme. The renderer is
// optional because it can only be built once that directory's path is known.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("view-render-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Opening a file for writing does not create its directories, so they must exist before the
    // first write. Only the portal "north" gets one; files named under "south" are therefore
    // missing.
    fs::create_directories(dir_ / "static/portal/north");
    renderer_.emplace(dir_.string() + "/");  // joined by plain concatenation
    // "title" has a default text, but "content" has none. A set that never defines "content" can
    // be built and fails only when it is executed.
    write("static/_base.html",
          "<!DOCTYPE html><title>{{block \"title\" .}}base{{end}}</title>"
          "<main>{{template \"content\" .}}</main>");
    write("static/page.html",
          "{{define \"title\"}}page{{end}}{{define \"content\"}}msg={{.Message}}{{end}}");
    // Defines only the title, so the page's content stays in use whichever file comes later.
    write("static/portal/north/theme.tpl", "{{define \"title\"}}theme{{end}}");
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  // Replaces an existing file of the same name. The temporary stream is closed at the end of the
  // statement, so a render that follows reads the full text.
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(dir_ / rel, std::ios::trunc) << text;
  }
  // Starts every request with a fresh writer, so status, headers and body come from this one
  // render alone.
  http::ResponseWriter render(std::vector<std::string> paths, const view::Page& page) {
    http::ResponseWriter w;
    renderer_->render(w, paths, page);
    return w;
  }

  fs::path dir_;
  std::optional<view::Renderer> renderer_;
};

TEST_F(RenderTest, LaterFileWinsABlockOfTheSameName) {
  view::Page page;
  page.Message = "hi";
  // Theme after the page file (overview, settings): the theme's block.
  auto after =
      render({"static/_base.html", "static/page.html", "static/portal/north/theme.tpl"}, page);
  EXPECT_EQ(after.status(), 200);
  EXPECT_EQ(after.body(), "<!DOCTYPE html><title>theme</title><main>msg=hi</main>");
  // On success the renderer leaves the content type unset.
  EXPECT_FALSE(after.header().has("Content-Type"));
  // Theme before the page file (history, purchase, help): the page's block.
  auto before =
      render({"static/_base.html", "static/portal/north/theme.tpl", "static/page.html"}, page);
  EXPECT_EQ(before.status(), 200);
  EXPECT_EQ(before.body(), "<!DOCTYPE html><title>page</title><main>msg=hi</main>");
}

TEST_F(RenderTest, AnEditedTemplateShowsOnTheNextRequest) {
  std::vector<std::string> files = {"static/_base.html", "static/page.html"};
  EXPECT_EQ(render(files, {}).body(), "<!DOCTYPE html><title>page</title><main>msg=</main>");
  // The new text no longer defines a title. The next answer must fall back to "base", which shows
  // that no definition is carried over from the earlier request.
  write("static/page.html", "{{define \"content\"}}edited{{end}}");
  EXPECT_EQ(render(files, {}).body(), "<!DOCTYPE html><title>base</title><main>edited</main>");
}

TEST_F(RenderTest, ASetThatCannotBeBuiltAbandonsTheRequest) {
  // The action is never closed before the next one opens, so the file cannot be parsed.
  write("static/bad.html", "{{define \"content\"}}{{.Message{{end}}");
  // The syntax is fine, but an unknown function name is already refused while the set is being
  // built, not during execution.
  write("static/undefined.html", "{{define \"content\"}}{{noSuchFunction}}{{end}}");
  struct Row {
    std::vector<std::string> files;
    std::string named;  // the abandon reason names this
  };
  const Row rows[] = {
      {{"static/_base.html", "static/page.html", "static/portal/south/theme.tpl"},
       "static/portal/south/theme.tpl"},
      {{"static/_base.html", "static/bad.html"}, "bad.html"},
      {{"static/_base.html", "static/undefined.html"}, "noSuchFunction"},
  };
  for (const auto& row : rows) {
    auto w = render(row.files, {});
    // Asserted before the reason is dereferenced below.
    ASSERT_TRUE(w.abandoned().has_value()) << row.named;
    EXPECT_NE(w.abandoned()->find(row.named), std::string::npos) << *w.abandoned();
    // Status 0 and an empty body mean that nothing was written before the request was given up.
    EXPECT_EQ(w.status(), 0);
    EXPECT_EQ(w.body(), "");
  }
}

TEST_F(RenderTest, AnExecutionErrorAnswers500WithTheEnginesText) {
  // A base that needs a block only a theme defines (help page of a visitor), a function
  // called with text where a float is declared, and a field that does not exist.
  write("static/watts.html", "{{define \"content\"}}{{convertWatts .Message}}{{end}}");
  write("static/field.html", "{{define \"content\"}}{{.NoSuchField}}{{end}}");
  const std::vector<std::string> sets[] = {
      {"static/_base.html"},
      {"static/_base.html", "static/watts.html"},
      {"static/_base.html", "static/field.html"},
  };
  for (const auto& files : sets) {
    auto w = render(files, {});
    EXPECT_FALSE(w.abandoned().has_value());
    EXPECT_EQ(w.status(), 500) << files.back();
    EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.header().get("X-Content-Type-Options"), "nosniff");
    // The engine's text and a line break; nothing of the partial page.
    ASSERT_FALSE(w.body().empty());
    EXPECT_EQ(w.body().back(), '\n');
    // The base writes its doctype before it reaches the failing content. Its absence shows that
    // output made before the error is thrown away.
    EXPECT_EQ(w.body().find("<!DOCTYPE"), std::string::npos) << w.body();
  }
}

// The value of one series in the process's exposition, 0 when absent.
double series(const std::string& name) {
  // Reads the counter from the same text that the process exposes, so the series' name and labels
  // are checked along with its value.
  std::string text = metrics::exposition({});
  // The line break before and the space after the name make the match cover a whole series name,
  // not part of a longer one. These two characters are the 2 added when skipping to the number.
  auto at = text.find("\n" + name + " ");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + name.size() + 2));
}

// A missing theme, a parse error and an execution error: each logged at level error with
// the route, the portal and the engine's message, and counted by phase; the answers stay
// as they were (closed connection, 500), or the fixed page with ErrorPages.
TEST_F(RenderTest, TemplateFailuresAreLoggedAndCounted) {
  // "south" is made known although it has no theme file, because all requests below run under that
  // portal.
  metrics::setKnownPortals({"north", "south"});
  write("static/bad.html", "{{define \"content\"}}{{.Message{{end}}");
  write("static/field.html", "{{define \"content\"}}{{.NoSuchField}}{{end}}");
  struct Row {
    std::vector<std::string> files;
    std::string phase;
    std::string message;  // the engine's, in the log line
  };
  const Row rows[] = {
      {{"static/_base.html", "static/page.html", "static/portal/south/theme.tpl"}, "parse",
       "static/portal/south/theme.tpl"},
      {{"static/_base.html", "static/bad.html"}, "parse", "bad.html"},
      {{"static/_base.html", "static/field.html"}, "exec", "NoSuchField"},
  };
  // Runs all three failures in both modes, six requests in total, since the setting may change
  // only the answer to a set that cannot be built.
  for (bool errorPages : {false, true}) {
    renderer_->setErrorPages(errorPages);
    for (const auto& row : rows) {
      std::vector<std::string> lines;
      // The sink writes into lines, which lives for one pass of the loop. It must be removed again
      // before the pass ends.
      core::setLogSink([&](std::string_view l) { lines.emplace_back(l); });
      std::string counter = "portal_template_errors_total{phase=\"" + row.phase +
                            "\",portal=\"south\",route=\"/overview\"}";
      // Counters belong to the whole process and are never reset here, and both parse rows share
      // one series. Only the increase by one is checked, not the total.
      double before = series(counter);
      http::ResponseWriter w;
      {
        // The route and portal in the log line and labels come from this scope, not from an
        // argument to render, so it must be open during the call.
        core::RequestLogScope scope({.id = "r1", .route = "/overview", .portal = "south"});
        renderer_->render(w, row.files, {});
      }
      core::setLogSink(nullptr);
      EXPECT_EQ(series(counter), before + 1) << counter;
      // One failure gives exactly one line; the assertion also protects the reads of lines[0].
      ASSERT_EQ(lines.size(), 1u) << row.message;
      EXPECT_NE(lines[0].find("[ERROR] template " + row.phase +
                              " error on route /overview for portal south: "),
                std::string::npos)
          << lines[0];
      EXPECT_NE(lines[0].find(row.message), std::string::npos) << lines[0];
      if (row.phase == "exec") {
        // An execution error gives the same plain-text answer with or without error pages.
        EXPECT_EQ(w.status(), 500);
        EXPECT_EQ(w.header().get("Content-Type"), "text/plain; charset=utf-8");
      } else if (errorPages) {
        // With error pages the client gets a full HTML answer instead of a dropped request, and
        // the engine's message stays in the log.
        EXPECT_FALSE(w.abandoned().has_value());
        EXPECT_EQ(w.status(), 500);
        EXPECT_EQ(w.header().get("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(w.body().find("<h1>Something went wrong</h1>"), std::string::npos);
        EXPECT_EQ(w.body().find(row.message), std::string::npos) << "no internals shown";
      } else {
        // Without error pages a set that cannot be built still leaves the request unanswered.
        EXPECT_TRUE(w.abandoned().has_value());
        EXPECT_EQ(w.status(), 0);
      }
    }
  }
}

TEST_F(RenderTest, TemplatesReadRecordsFunctionsAndEscapeBackendText) {
  // Puts backend values into element text, a quoted attribute and a script, because each place
  // needs its own escaping.
  write("static/overview.html",
        "{{define \"content\"}}"
        "{{with .PageItems}}<p class=\"{{overviewBlocksClass .PlenxCards}}\">{{.Name}}</p>"
        "<a title=\"{{.LocName}}\">{{.ESTDays}} {{.CurrencyWallet}} {{convertWatts .KWHCredit}}</a>"
        "{{range .Transactions}}<li>{{formatSTS .STSToken}} {{formatDate .Timestamp}} "
        "{{.Amount}}</li>{{end}}"
        "{{range .Usage}}<u>{{.Timestamp}}={{convertWatts .UsageDiff}}</u>{{end}}"
        "<script>var chart = {{marshal .Chart}};</script>{{end}}{{end}}");
  view::Page page;
  page.LoggedIn = true;
  auto& it = page.PageItems;
  it.PlenxCards = true;
  it.Name = "<b>Ann & Co</b>";
  it.LocName = "\"quoted\"";
  it.ESTDays = 12;
  it.CurrencyWallet = 0.44f;
  // convertWatts divides by 1000, so this shows as 1.5 and the day's use of 250 as 0.25.
  it.KWHCredit = 1500;
  backend::Transaction t;
  // Twenty digits, shown in groups of four with spaces between them.
  t.STSToken = "12345678901234567890";
  // formatDate drops the seconds, leaving 14:05.
  t.Timestamp = "2019-03-07 14:05:09";
  t.Amount = 10.1f;
  it.Transactions = std::vector<backend::Transaction>{t};
  it.Usage = std::vector<view::DailyUsage>{{"2019-03-07", 250}};
  // The second day's date holds markup that would close the script element if it reached the page
  // as it is.
  std::vector<backend::UsageDay> days = {{1, "2019-03-07", "", 250},
                                         {2, "</script><script>alert(1)</script>", "", 0}};
  it.Chart = view::getUsageChart(days);
  auto w = render({"static/_base.html", "static/overview.html"}, page);
  // The body is printed on failure because a 500 answer holds the engine's message.
  ASSERT_EQ(w.status(), 200) << w.body();
  const std::string& body = w.body();
  EXPECT_NE(body.find("<p class=\"col-xs-12 col-md-4\">&lt;b&gt;Ann &amp; Co&lt;/b&gt;</p>"),
            std::string::npos)
      << body;
  // Quotes inside an attribute value become &#34; so that they cannot end the attribute. The
  // 32-bit wallet still prints as 0.44.
  EXPECT_NE(body.find("<a title=\"&#34;quoted&#34;\">12 0.44 1.5</a>"), std::string::npos) << body;
  EXPECT_NE(body.find("<li>1234 5678 9012 3456 7890 2019-03-07 14:05 10.1</li>"), std::string::npos)
      << body;
  EXPECT_NE(body.find("<u>2019-03-07=0.25</u>"), std::string::npos) << body;
  // The chart's JSON reaches the script unchanged.
  std::string json = view::marshalJSON(view::toValue(*it.Chart)).value();
  EXPECT_NE(body.find("<script>var chart = " + json + ";</script>"), std::string::npos) << body;
  // Backend text cannot end the script element.
  EXPECT_NE(json.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos)
      << json;
  EXPECT_EQ(body.find("<script>alert(1)"), std::string::npos) << body;
}

}  // namespace
