// The JSON log format: one parseable object per line whatever the message holds, the
// request's fields on its lines, events only in JSON.
#include "core/log_format.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace {

// Fixture that collects each line the logger emits. The sink, the format and the debug switch are
// set through free functions and outlive a test object, so TearDown puts them back before the next
// test runs.
class JsonFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds this fixture's address, so TearDown must replace the sink before the object
    // dies. Each view is copied into a string and stays readable after the call returns.
    core::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    core::setLogFormat(core::LogFormat::Json);
  }
  void TearDown() override {
    core::setLogFormat(core::LogFormat::Text);
    core::setLogSink(nullptr);
    core::setDebugLogging(false);
  }
  // Returns line i as an object by value. A bad index, broken JSON or a non-object records a
  // failure and gives an empty object instead of reading out of range.
  boost::json::object parsed(std::size_t i) {
    EXPECT_LT(i, lines.size());
    if (i >= lines.size()) return {};
    EXPECT_TRUE(lines[i].ends_with("}\n")) << lines[i];
    // The first newline must also be the last character, so a raw newline let through from a
    // message would be found earlier and fail here.
    EXPECT_EQ(lines[i].find('\n'), lines[i].size() - 1) << "one physical line";
    boost::system::error_code ec;
    auto v = boost::json::parse(lines[i], ec);
    EXPECT_FALSE(ec) << lines[i];
    return !ec && v.is_object() ? v.as_object() : boost::json::object{};
  }
  std::vector<std::string> lines;
};

TEST_F(JsonFormatTest, EveryLineParsesWhateverItsMessageHolds) {
  // Order matters: the first five are valid UTF-8 and must come back byte for byte, the last is
  // not. The NUL is appended as a one-character string because a literal converted from a C string
  // would end at it.
  const std::string messages[] = {
      "plain",
      "quote \" backslash \\ slash /",
      "tab\tcr\rnul" + std::string(1, '\0') + "bell\x07 del\x7f",
      "two\nlines",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa1",  // valid UTF-8 kept
      "bad \xff \xc3 \xe0\x80\x80 \xed\xa0\x80 end",  // not UTF-8: replaced
  };
  for (const auto& m : messages) core::logHandler("Warn", m);
  ASSERT_EQ(lines.size(), std::size(messages));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto o = parsed(i);
    EXPECT_EQ(o["level"].as_string(), "warn");
    if (i < 5) {
      EXPECT_EQ(o["msg"].as_string(), messages[i]) << i;
    }
  }
  // One replacement character per rejected byte: one for ff, one for the lone c3, three for e0 80
  // 80 and three for ed a0 80, eight in all.
  EXPECT_EQ(parsed(5)["msg"].as_string(), "bad \xef\xbf\xbd \xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd "
                                          "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd end");
  EXPECT_TRUE(std::regex_match(std::string(parsed(0)["time"].as_string()),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)")));
}

TEST_F(JsonFormatTest, RequestFieldsPlainLinesAndEvents) {
  core::setDebugLogging(false);
  core::logHandler("debug", "dropped as in text");
  core::logLine("error parsing something\n");
  {
    core::RequestLogScope scope({.id = "id1", .method = "GET", .path = "/overview",
                                 .route = "/overview", .remote = "203.0.113.9"});
    core::setRequestPortal("north");
    core::logHandler("info", "inside");
    core::logEvent("info", "request completed",
                   {{"status", std::int64_t{200}}, {"bytes", std::int64_t{12}}, {"duration_ms", 1.5}});
  }
  core::logHandler("info", "after");
  // The debug call adds nothing, which leaves the plain line, the two written inside the scope and
  // the one after it.
  ASSERT_EQ(lines.size(), 4u);
  auto plain = parsed(0);
  EXPECT_EQ(plain["level"].as_string(), "error");
  EXPECT_EQ(plain["msg"].as_string(), "error parsing something");
  EXPECT_FALSE(plain.contains("request_id"));
  auto inside = parsed(1);
  for (auto [k, v] : {std::pair{"request_id", "id1"}, {"method", "GET"}, {"path", "/overview"},
                      {"route", "/overview"}, {"portal", "north"}, {"remote", "203.0.113.9"}})
    EXPECT_EQ(inside[k].as_string(), v) << k;
  auto done = parsed(2);
  EXPECT_EQ(done["request_id"].as_string(), "id1");
  EXPECT_EQ(done["status"].as_int64(), 200);
  EXPECT_EQ(done["bytes"].as_int64(), 12);
  EXPECT_DOUBLE_EQ(done["duration_ms"].as_double(), 1.5);
  EXPECT_FALSE(parsed(3).contains("request_id"));

  // In the text format an event writes nothing and the lines are as before.
  lines.clear();
  core::setLogFormat(core::LogFormat::Text);
  core::logEvent("info", "request completed", {{"status", std::int64_t{200}}});
  core::logHandler("info", "classic");
  ASSERT_EQ(lines.size(), 1u);
  // The text prefix takes 20 characters: 10 for the date, a space, 8 for the time and a space.
  EXPECT_EQ(lines[0].substr(20), "[INFO] classic\n");
}

}  // namespace
