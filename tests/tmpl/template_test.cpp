// The Template API around the reference table: files, the set's life cycle, limits,
// and malformed input (which must give an error, never a crash or a hang).
#include "tmpl/template.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace {

using tmpl::Template;
using tmpl::Value;

// Exercises tmpl::Template through its public calls and compares exact output or exact error text.
// The shortest path is execText: it parses one text into a fresh set, executes it, and returns
// either the output or the error behind "PARSE: " or "EXEC: ", so a test can tell which stage
// refused the input. Tests that need files, functions or repeated runs hold a Template themselves
// and keep the order funcs, parse, execute. The depth tests share helpers that build a recursive
// set and the output expected of it.
std::string execText(std::string_view text, const Value& data = Value()) {
  Template t("t");
  if (auto r = t.parse("t", text); !r) return "PARSE: " + r.error();
  std::string out;
  if (auto r = t.execute(out, data); !r) return "EXEC: " + r.error();
  return out;
}

// A directory for one test, removed with its contents when the object goes out of scope. The
// process id keeps test processes running side by side apart, and the counter keeps objects within
// one process apart.
class TempDir {
 public:
  TempDir() {
    path_ = std::filesystem::temp_directory_path() /
            ("tmpl_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // Creates the subdirectories named in rel first, because ofstream does not. The stream is a
  // temporary, so the text is flushed and the file closed before the path is returned.
  std::string write(const std::string& rel, const std::string& text) {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  std::filesystem::path path_;
  static inline int counter_ = 0;
};

TEST(TemplateFiles, LaterFilesOverrideBlocksAndNamesAreBaseNames) {
  TempDir dir;
  // The block both defines "title" with a default and calls it here, so a later define changes the
  // heading without touching this file. The call to "x.tpl" resolves only if a file in
  // static/portal/a is known by its base name.
  std::string base = dir.write("static/_base.html",
                               "<h1>{{block \"title\" .}}base{{end}}</h1>{{template \"x.tpl\"}}");
  std::string page = dir.write("static/page.html", "{{define \"title\"}}page{{end}}");
  std::string theme = dir.write("static/portal/a/x.tpl", "{{define \"title\"}}theme{{end}}X");

  // The same three files in two orders: whichever defines "title" last wins. The X comes out both
  // times, being the text of x.tpl outside its define.
  for (auto [files, want] : {std::pair{std::vector{base, page, theme}, "<h1>theme</h1>X"},
                             std::pair{std::vector{base, theme, page}, "<h1>page</h1>X"}}) {
    // A new set for each order, since a set refuses parsing once it has executed. Its name equals
    // the base name of the first file, which makes that file the one execute starts from.
    Template t("_base.html");
    ASSERT_TRUE(t.parseFiles(files));
    std::string out;
    ASSERT_TRUE(t.execute(out, Value()));
    EXPECT_EQ(out, want);
  }
}

TEST(TemplateFiles, MissingFileIsNamedInTheError) {
  TempDir dir;
  std::string base = dir.write("_base.html", "x");
  std::vector<std::string> files{base, "/nonexistent/portal/theme.tpl"};
  Template t("_base.html");
  auto r = t.parseFiles(files);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("/nonexistent/portal/theme.tpl"), std::string::npos) << r.error();
  // An empty file list is an error too, not an empty set.
  EXPECT_FALSE(Template("_base.html").parseFiles({}));
}

TEST(TemplateFiles, ParseErrorNamesFileAndLine) {
  TempDir dir;
  std::string page = dir.write("page.html", "ok\nok\n{{if .X}}\nunclosed");
  Template t("_base.html");
  std::vector<std::string> files{page};
  auto r = t.parseFiles(files);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "template: page.html:4: unexpected EOF");
}

TEST(TemplateLifecycle, EscapesOnceAndRefusesParseAfterExecute) {
  Template t("t");
  ASSERT_TRUE(t.parse("t", "<a href=\"{{.}}\">{{.}}</a>"));
  // Escaping belongs to the set and happens once. If each run added escapers again, the second and
  // third outputs would differ from the first.
  for (int i = 0; i < 3; ++i) {
    std::string out;
    ASSERT_TRUE(t.execute(out, Value::string("javascript:x")));
    // One value, two contexts: as a URL its scheme is refused and replaced by the placeholder,
    // while as text it has nothing to escape.
    EXPECT_EQ(out, "<a href=\"#ZgotmplZ\">javascript:x</a>");  // escapers not stacked
  }
  // The new name "u" does not help: the whole set is closed to parsing, not just the template that
  // ran.
  auto r = t.parse("u", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "html/template: cannot Parse after Execute");
}

TEST(TemplateLifecycle, EscapeErrorIsRememberedAndNothingRuns) {
  Template t("t");
  // With a true condition the text ends inside the href value, with a false one it ends in plain
  // text. The escaper cannot give one context to what follows, so it fails whatever the data is.
  ASSERT_TRUE(t.parse("t", "{{if .}}<a href=\"{{end}}"));
  std::string first, second;
  auto r1 = t.execute(first, Value::boolean(true));
  auto r2 = t.execute(second, Value::boolean(true));
  ASSERT_FALSE(r1);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r1.error(), r2.error());
  // The error comes before any template runs, so not even the opening tag is written.
  EXPECT_TRUE(first.empty());
}

TEST(TemplateLifecycle, FunctionErrorStopsExecution) {
  tmpl::FuncMap fm;
  fm["boom"] = {{}, std::nullopt, [](std::span<const Value>) {
                  return std::expected<Value, std::string>(std::unexpected("no credit"));
                }};
  Template t("t");
  // Functions go in before parse, because the parser looks names up as it meets them.
  t.funcs(fm);
  ASSERT_TRUE(t.parse("t", "before{{boom}}after"));
  std::string out;
  auto r = t.execute(out, Value());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "template: t:1:8: executing \"t\" at <boom>: error calling boom: no credit");
  // Only the text after the failure is checked; output written ahead of it may remain in out.
  EXPECT_EQ(out.find("after"), std::string::npos);
}

TEST(TemplateLifecycle, FunctionsMustBeRegisteredBeforeParsing) {
  Template t("t");
  auto r = t.parse("t", "{{later 1}}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "template: t:1: function \"later\" not defined");
}

TEST(TemplateEscaping, BytesThatAreNotUTF8InAnUnquotedAttribute) {
  // As Go writes them: in an unquoted attribute value a byte that is not UTF-8 is the
  // replacement character's reference, like U+FFFD itself and the noncharacters; quoted
  // attributes and text keep the bytes as they are.
  const std::string value = "a\xff" "b\xef\xbf\xbd" "c\xef\xb7\x90" "d\xc3";
  // The bytes in order: a lone FF, U+FFFD properly encoded, the noncharacter U+FDD0, and C3, a
  // lead byte with nothing after it.
  Value v = Value::string(value);
  EXPECT_EQ(execText("<a title={{.}}>", v), "<a title=a&#xfffd;b&#xfffd;c&#xfdd0;d&#xfffd;>");
  EXPECT_EQ(execText("<a title=\"{{.}}\">", v), "<a title=\"" + value + "\">");
  EXPECT_EQ(execText("<p>{{.}}</p>", v), "<p>" + value + "</p>");
}

TEST(TemplateEscaping, NumbersInScriptsUseTheShortestDigitsOfTheirType) {
  // As Go's JSON encoder writes them: shortest digits at the value's precision, padded
  // with zeros, never the exact integer digits of a large whole number.
  struct Case {
    Value v;
    const char* js;
  };
  // 2 to the 63rd is 9223372036854775808; sixteen digits identify the double, and three zeros fill
  // the rest. The float nearest 123456789 is 123456792, for which 12345679 and one zero are
  // enough. From 1e21 up, and for very small values, the exponent form is used.
  const Case cases[] = {
      {Value::float64(std::ldexp(1.0, 63)), "9223372036854776000"},
      {Value::float32(123456789.0f), "123456790"},
      {Value::float64(123456789.0), "123456789"},
      {Value::float32(0.1f), "0.1"},
      {Value::float64(0.1), "0.1"},
      {Value::float64(1e21), "1e+21"},
      {Value::float64(1.5e-7), "1.5e-7"},
      {Value::float64(-2.5), "-2.5"},
  };
  // Numbers get a space on either side, so they cannot run together with a neighbouring word of
  // the script. Quoted strings, as in the next test, get none.
  for (const auto& c : cases)
    EXPECT_EQ(execText("<script>x={{.}}</script>", c.v),
              std::string("<script>x= ") + c.js + " </script>")
        << c.js;
}

TEST(TemplateEscaping, TimesInScriptsFollowTheJSONYearRange) {
  // Go's JSON encoder writes a time only when its year, read in its own zone, has four
  // digits; otherwise the script gets the error in a comment and null.
  const std::string refused =
      "<script>x= /* json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year "
      "outside of range [0,9999] */null </script>";
  // Plain fields, the Time built in the loop: GCC 12 at -O3 reports a false
  // -Wmaybe-uninitialized for a table of std::string-holding Times.
  struct Case {
    std::int64_t unixSeconds;
    std::int32_t offsetSeconds;
    const char* zone;
    std::string want;
  };
  // The first four rows sit one second to either side of each end of the range. In the last two
  // the offset decides: 253402297200 + 7200 lies past 253402300800, the start of year 10000, while
  // 253402302600 - 3600 lies before it.
  const Case cases[] = {
      {253402300800, 0, "UTC", refused},  // 10000-01-01T00:00:00Z
      {253402300799, 0, "UTC", "<script>x=\"9999-12-31T23:59:59Z\"</script>"},
      {-62167219200, 0, "UTC", "<script>x=\"0000-01-01T00:00:00Z\"</script>"},
      {-62167219201, 0, "UTC", refused},  // -0001-12-31T23:59:59Z
      // 9999-12-31T23:00:00Z is already year 10000 two hours east...
      {253402297200, 7200, "X", refused},
      // ...and 10000-01-01T00:30:00Z still year 9999 an hour west.
      {253402302600, -3600, "Y", "<script>x=\"9999-12-31T23:30:00-01:00\"</script>"},
  };
  auto timeOf = [](const Case& c) { return tmpl::Time{c.unixSeconds, 0, c.offsetSeconds, c.zone}; };
  for (const auto& c : cases)
    EXPECT_EQ(execText("<script>x={{.}}</script>", Value::time(timeOf(c))), c.want)
        << c.unixSeconds;
  // Inside another value the whole value is refused.
  EXPECT_EQ(execText("<script>x={{.}}</script>",
                     Value::list({Value::integer(1), Value::time(timeOf(cases[0]))})),
            refused);
}

TEST(TemplateLimits, RecursionIsBoundedWithAnError) {
  // The template r has no end condition. Parsing accepts that, so only the depth limit during
  // execution stops it.
  std::string out = execText("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}");
  EXPECT_NE(out.find("EXEC: "), std::string::npos);
  EXPECT_NE(out.find("exceeded maximum template depth"), std::string::npos) << out.substr(0, 200);
}

// A template that calls itself until its argument reaches n, writing "(" before and
// ")" after each call: Go runs it for n = 100000 and refuses one call more.
std::string nestText(int n) {
  // For n = 3, r runs with 1, 2 and 3; "lt 3 3" is false, so the third call makes no further one
  // and the output is "((()))". The depth therefore equals n.
  return "{{define \"r\"}}({{if lt . " + std::to_string(n) +
         "}}{{template \"r\" (add . 1)}}{{end}}){{end}}{{template \"r\" 1}}";
}

// Builds the recursive set ready to run. The template language has no arithmetic of its own, so
// add is registered to count the depth.
Template nestingTemplate(int n) {
  tmpl::FuncMap fm;
  fm["add"] = {
      {tmpl::ParamType::Int, tmpl::ParamType::Int}, std::nullopt, [](std::span<const Value> a) {
        return std::expected<Value, std::string>(Value::integer(a[0].asInt() + a[1].asInt()));
      }};
  Template t("t");
  t.funcs(fm);
  // EXPECT and not ASSERT: a fatal assertion returns without a value and does not compile in a
  // function that returns one.
  EXPECT_TRUE(t.parse("t", nestText(n)));
  // Escaping is done here, on the caller's thread, so a later execute on a small stack is a test
  // of running alone.
  EXPECT_TRUE(t.escape());
  return t;
}

// What nestText(n) prints: n opening and then n closing parentheses.
std::string nested(int n) {
  return std::string(static_cast<std::size_t>(n), '(') +
         std::string(static_cast<std::size_t>(n), ')');
}

TEST(TemplateLimits, TemplatesNestAsDeepAsGoAllows) {
  Template deepest = nestingTemplate(100000);
  std::string out;
  auto r = deepest.execute(out, Value());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(out, nested(100000));

  Template beyond = nestingTemplate(100001);
  out.clear();
  r = beyond.execute(out, Value());
  ASSERT_FALSE(r);
  // Offset 44 is the name inside the recursive call: 14 bytes of define, one parenthesis, 18 bytes
  // of the if action and 11 up to the quoted name come before it.
  EXPECT_EQ(r.error(),
            "template: t:1:44: executing \"r\" at <{{template \"r\" (add . 1)}}>: exceeded maximum "
            "template depth (100000)");
}

TEST(TemplateLimits, DeepNestingFitsThreadsWithSmallStacks) {
  // However little stack the executing thread has, the depth Go allows is reached.
  Template t = nestingTemplate(100000);
  // A pthread entry point takes a single pointer, so the input and both results travel in one
  // struct. It lives on this test's stack, which is why the thread must be joined before the test
  // returns.
  struct Run {
    Template* t;
    std::string out;
    std::expected<void, std::string> result;
  } run{&t, {}, {}};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread offers no way to choose a stack size, hence the pthread calls.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create wants.
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* r = static_cast<Run*>(p);
                  r->result = r->t->execute(r->out, Value());
                  return nullptr;
                },
                &run),
            0);
  pthread_attr_destroy(&attr);
  // The join also makes the thread's writes to run visible here, so the results may be read only
  // after it.
  pthread_join(thread, nullptr);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(run.out, nested(100000));
}

TEST(TemplateLimits, DeepNestingIsAParseError) {
  // Two ways to nest 20000 deep: parentheses within one expression, and if actions within each
  // other. The ifs are never closed, so they are a parse error at any depth; what matters is that
  // the parser comes back with it.
  for (const std::string& text :
       {"{{" + std::string(20000, '(') + "1" + std::string(20000, ')') + "}}", [] {
          std::string s;
          for (int i = 0; i < 20000; ++i) s += "{{if 1}}";
          return s;
        }()}) {
    std::string out = execText(text);
    EXPECT_TRUE(out.starts_with("PARSE: ")) << out.substr(0, 200);
  }
}

TEST(TemplateLimits, LongChainsOfTemplatesDoNotExhaustTheStack) {
  std::string text;
  // Each template calls the next from inside an attribute value, so the escaper has to follow the
  // calls 5000 deep to learn how each one ends.
  for (int i = 0; i < 5000; ++i)
    text += "{{define \"t" + std::to_string(i) + "\"}}<a title=\"{{template \"t" +
            std::to_string(i + 1) + "\"}}\">{{end}}";
  text += "{{define \"t5000\"}}end{{end}}{{template \"t0\"}}";
  std::string out = execText(text);
  // The prefix "html/template:" places the error in escaping; errors from running start with
  // "template:".
  EXPECT_TRUE(out.starts_with("EXEC: html/template:")) << out.substr(0, 200);
}

// Malformed templates of every kind give an error and never crash, hang or leak.
TEST(TemplateMalformed, TableOfBrokenInputs) {
  // The first entries break the template syntax itself. Later ones such as "<!--" or the unclosed
  // attribute value parse well and fail in escaping, because the HTML stops in the middle of
  // something.
  const std::vector<std::string> inputs = {
      "{{",
      "{{{{",
      "{{.}",
      "{{\"",
      "{{`",
      "{{'",
      "{{'\\",
      "{{/*",
      "{{/**/",
      "{{- ",
      "{{ -}}",
      "{{$",
      "{{$x :=",
      "{{$x := }}",
      "{{.X.}}",
      "{{..}}",
      "{{(}}",
      "{{)}}",
      "{{if}}",
      "{{range}}",
      "{{with}}",
      "{{end}}",
      "{{else}}",
      "{{define}}",
      "{{define \"a\"}}",
      "{{block \"a\"}}",
      "{{template}}",
      "{{template 1}}",
      "{{1e}}",
      "{{0x}}",
      "{{0b2}}",
      "{{1i}}",
      "{{1+2i}}",
      "{{'\\u12'}}",
      "{{\"\\xZZ\"}}",
      "{{.X | }}",
      "{{| .X}}",
      "{{and}}",
      "{{nil.X}}",
      "{{$.}}",
      "\xff{{\xfe}}",
      "{{.\xff}}",
      "<a href=\"{{.}}",
      "<script>/{{.}}",
      "<script>\"\\",
      "<style>/*{{.}}",
      "<a b=\"c",
      "<!--",
      "<textarea>{{.}}",
      "<a {{.}}",
      "<script>`${{{.}}",
      "<script>`${`",
      "<script>}}{{.}}`",
      "<a onclick='/[{{.}}'>",
  };
  for (const auto& in : inputs) {
    std::string out = execText(in, Value::string("v"));
    EXPECT_TRUE(out.starts_with("PARSE: ") || out.starts_with("EXEC: ")) << in << " -> " << out;
  }
}

// A deterministic mutation run over a small corpus: every result is output or an error.
TEST(TemplateMalformed, MutatedTemplatesNeverCrash) {
  const std::vector<std::string> corpus = {
      "<p class=\"{{.A}}\">{{range $i, $v := .L}}{{if $i}}, {{end}}{{$v}}{{end}}</p>",
      "<script>var x = {{.A}}; var s = \"{{.A}}\"; var t = `${ {{.A}} }`;</script>",
      "<style>p { color: {{.A}}; background: url('{{.A}}') }</style><a href=\"/x?q={{.A}}\">",
      "{{define \"b\"}}{{block \"c\" .}}{{.A | printf \"%q\"}}{{end}}{{end}}{{template \"b\" .}}",
      "{{with $x := index .L 0}}{{slice $.A 1}}{{else}}{{len .}}{{end}}{{/* c */}}",
  };
  // A holds the characters that matter in HTML, attributes and scripts; L mixes a number with a
  // string, so index and range meet both types.
  std::map<std::string, Value> m{{"A", Value::string("a<b>'\"")},
                                 {"L", Value::list({Value::integer(1), Value::string("x")})}};
  Value data = Value::map(m);
  // The fixed seed makes a failing mutation come back on every run. Plain remainders are used
  // because the standard distributions may give different results in different libraries.
  std::mt19937 rng(12345);
  // Braces appear three times each, so edits hit the action delimiters more often than other
  // characters.
  const std::string alphabet = "{}()<>\"'`/\\|$.-=:!*#[] \nabc{{}}";
  int errors = 0, runs = 0;
  for (const auto& seed : corpus) {
    for (int n = 0; n < 400; ++n) {
      std::string s = seed;
      int edits = 1 + static_cast<int>(rng() % 4);
      // Earlier edits may have erased the whole string, and the remainder by s.size() below would
      // then divide by zero.
      for (int e = 0; e < edits && !s.empty(); ++e) {
        std::size_t pos = rng() % s.size();
        switch (rng() % 3) {
          case 0:
            // Takes one to three bytes; near the end, erase stops at the end of the string.
            s.erase(pos, 1 + rng() % 3);
            break;
          case 1:
            s.insert(pos, 1, alphabet[rng() % alphabet.size()]);
            break;
          default:
            s[pos] = alphabet[rng() % alphabet.size()];
            break;
        }
      }
      std::string out = execText(s, data);
      ++runs;
      if (out.starts_with("PARSE: ") || out.starts_with("EXEC: ")) ++errors;
    }
  }
  // Most mutations break something; all of them came back.
  EXPECT_EQ(runs, 2000);
  // Guards the test itself: if the edits changed next to nothing, too few errors would show it.
  EXPECT_GT(errors, 200);
}

TEST(TemplateConcurrency, IndependentSetsOnManyThreads) {
  const std::string text =
      "{{define \"row\"}}<td title=\"{{.}}\">{{.}}</td>{{end}}"
      "<script>var d = {{.}};</script>{{range .}}{{template \"row\" .}}{{end}}";
  Value data = Value::list({Value::string("a&b"), Value::string("<c>")});
  // Computed on this thread before the others start, as the result they must all reproduce.
  const std::string want = execText(text, data);
  std::vector<std::thread> threads;
  // One int per thread, so no lock is needed. A vector of bool would pack the flags together and
  // make the threads write to the same byte.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      // Every call builds its own set; the threads share only text, data and want, and just read
      // them.
      for (int k = 0; k < 50; ++k) ok[static_cast<std::size_t>(i)] += execText(text, data) == want;
    });
  for (auto& t : threads) t.join();
  for (int v : ok) EXPECT_EQ(v, 50);
}

}  // namespace
