// Kept template sets stay exactly as fresh as sets built on every request.
#include "view/template_cache.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far below the real two seconds, so that the tests need not wait that long.
constexpr auto kRacy = 50ms;

class TemplateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tcache-" + std::to_string(getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    files = {(dir / "_base.html").string(), (dir / "page.html").string()};
    write(files[0], R"(base:{{template "content" .}})");
    write(files[1], R"({{define "content"}}one{{end}})");
  }
  void TearDown() override { fs::remove_all(dir); }

  // Writes the file; aged, it is dated an hour back and left alone past the racy window
  // (its change time cannot be set back), so the cache may keep a set built on it.
  static void write(const std::string& path, const std::string& text, bool aged = true) {
    std::ofstream(path, std::ios::trunc) << text;
    if (aged) age(path);
  }
  static void age(const std::string& path) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    std::this_thread::sleep_for(kRacy + 10ms);
  }
  // What a request would render, or the build error.
  std::string render() {
    auto set = cache.get(files, funcs);
    if (!set) return "error: " + set.error();
    std::string out;
    auto done = (*set)->execute(out, tmpl::Value());
    if (!done) return "exec error: " + done.error();
    return out;
  }

  fs::path dir;
  std::vector<std::string> files;
  tmpl::FuncMap funcs;
  // Files looked at on every request: each change below shows at once.
  view::TemplateCache cache{64, kRacy, 0ms};
};

TEST_F(TemplateCacheTest, UnchangedFilesAreParsedOnce) {
  EXPECT_EQ(render(), "base:one");
  EXPECT_EQ(render(), "base:one");
  EXPECT_EQ(render(), "base:one");
  EXPECT_EQ(cache.builds(), 1u);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(TemplateCacheTest, EveryKindOfChangeShowsOnTheNextRequest) {
  ASSERT_EQ(render(), "base:one");
  // Same size, other content, and even the same modification time: the change time
  // (which no one can set back) still tells.
  struct stat before {};
  ::stat(files[1].c_str(), &before);
  write(files[1], R"({{define "content"}}two{{end}})", false);
  timespec keep[2] = {before.st_atim, before.st_mtim};
  utimensat(AT_FDCWD, files[1].c_str(), keep, 0);
  EXPECT_EQ(render(), "base:two");
  // Another size.
  write(files[1], R"({{define "content"}}three!{{end}})");
  EXPECT_EQ(render(), "base:three!");
  // Replaced by a rename over it.
  auto next = (dir / "next.tmp").string();
  write(next, R"({{define "content"}}four{{end}})");
  fs::rename(next, files[1]);
  EXPECT_EQ(render(), "base:four");
  // Deleted: the same error as a fresh build gives; back again: healed.
  fs::remove(files[1]);
  EXPECT_EQ(render(), "error: open " + files[1] + ": no such file or directory");
  write(files[1], R"({{define "content"}}five{{end}})");
  EXPECT_EQ(render(), "base:five");
  // A parse error, then its fix.
  write(files[1], R"({{define "content"}}{{if}}{{end}})");
  EXPECT_EQ(render().rfind("error: template: page.html:1:", 0), 0u) << render();
  write(files[1], R"({{define "content"}}six{{end}})");
  EXPECT_EQ(render(), "base:six");
}

// A set found unchanged is trusted for a while without looking at its files; a change
// shows on the first request after that, and always once it has settled.
TEST_F(TemplateCacheTest, UnchangedSetsAreLookedAtOnceAnInterval) {
  constexpr auto kWindow = 300ms;  // long enough that the first look-again is inside it
  view::TemplateCache trusting{64, kWindow, kWindow};
  std::this_thread::sleep_for(kWindow);  // the files written at set-up have settled
  auto shown = [&] {
    auto set = trusting.get(files, funcs);
    std::string out;
    if (set) (void)(*set)->execute(out, tmpl::Value());
    return set ? out : "error: " + set.error();
  };
  ASSERT_EQ(shown(), "base:one");
  write(files[1], R"({{define "content"}}two{{end}})", false);
  EXPECT_EQ(shown(), "base:one") << "looked at again within the interval";
  std::this_thread::sleep_for(kWindow + 10ms);  // settled
  EXPECT_EQ(shown(), "base:two");
  EXPECT_EQ(trusting.builds(), 2u);
  // The interval never outlasts the racy window, whatever is asked.
  view::TemplateCache capped{64, kRacy, std::chrono::hours(1)};
  ASSERT_EQ(capped.get(files, funcs).has_value(), true);
  write(files[1], R"({{define "content"}}three{{end}})");  // aged, past the window
  auto set = capped.get(files, funcs);
  ASSERT_TRUE(set) << set.error();
  std::string out;
  ASSERT_TRUE((*set)->execute(out, tmpl::Value()));
  EXPECT_EQ(out, "base:three");
}

TEST_F(TemplateCacheTest, FreshlyWrittenFilesAreNotTrustedYet) {
  // Written just now: within the time stamps' granularity, so never kept.
  write(files[1], R"({{define "content"}}new{{end}})", false);
  EXPECT_EQ(render(), "base:new");
  EXPECT_EQ(render(), "base:new");
  EXPECT_EQ(cache.builds(), 2u);
  EXPECT_EQ(cache.size(), 0u);
  age(files[1]);
  render();
  render();
  EXPECT_EQ(cache.builds(), 3u);
}

TEST_F(TemplateCacheTest, AnEscapingErrorIsReportedByEveryExecution) {
  write(files[1], R"({{define "content"}}<a href="{{if .}}x{{end}}{{end}})");
  write(files[0], R"(<a {{template "content" .}}>)");
  auto first = render();
  EXPECT_EQ(first.rfind("exec error: html/template:", 0), 0u) << first;
  EXPECT_EQ(render(), first);
}

TEST_F(TemplateCacheTest, TheNumberOfSetsIsBounded) {
  view::TemplateCache small(2, kRacy);
  std::vector<std::vector<std::string>> sets;
  for (int i = 0; i < 4; ++i) {
    auto page = (dir / ("p" + std::to_string(i) + ".html")).string();
    write(page, R"({{define "content"}}p)" + std::to_string(i) + "{{end}}");
    sets.push_back({files[0], page});
    ASSERT_TRUE(small.get(sets.back(), funcs));
  }
  EXPECT_EQ(small.size(), 2u);
  ASSERT_TRUE(small.get(sets[3], funcs));  // recent: kept
  EXPECT_EQ(small.builds(), 4u);
  ASSERT_TRUE(small.get(sets[0], funcs));  // evicted: built again
  EXPECT_EQ(small.builds(), 5u);
}

TEST_F(TemplateCacheTest, ThreadsRenderingWhileAFileChangesSeeWholeSets) {
  const std::string versions[] = {R"({{define "content"}}AAAA{{end}})",
                                  R"({{define "content"}}BBBBBBBB{{end}})"};
  write(files[1], versions[0]);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0}, rendered{0};
  std::mutex sampleMu;
  std::string sample;
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!done) {
        auto out = render();
        if (out != "base:AAAA" && out != "base:BBBBBBBB") {
          ++bad;
          std::lock_guard lock(sampleMu);
          sample = out;
        }
        ++rendered;
      }
    });
  auto tmp = (dir / "swap.tmp").string();
  for (int i = 0; i < 200; ++i) {
    write(tmp, versions[i % 2], i % 20 == 0);  // a few aged (kept), most fresh (not kept)
    fs::rename(tmp, files[1]);                 // whole files only, as an editor saves
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0) << sample;
  EXPECT_GT(rendered.load(), 200);
}

}  // namespace
