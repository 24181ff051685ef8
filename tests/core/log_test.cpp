/*
 * Checks the text log lines and the escaping of untrusted text. The fixture routes the logger's
 * output into a vector, so tests log first and then compare the stored lines, cutting off the
 * timestamp where the exact text matters. The escaping tests need no sink, since they compare the
 * string that comes back.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>


namespace {

// The sink writes into this object, so it is reset in TearDown before the vector goes away.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override {
    core::setLogSink(nullptr);
    core::setDebugLogging(false);
  }
  std::vector<std::string> lines;
};

TEST_F(LogTest, LevelsAndPrefix) {
  core::setDebugLogging(false);
  core::logHandler("Warn", "disk low");
  core::logHandler("DEBUG", "hidden");
  core::logHandler("debug", "hidden");
  core::logHandler("fatal", "still running");
  core::logLine("plain");
  core::logLine("ends with newline\n");
  // Both debug spellings are dropped, leaving four of the six calls. Asserting the count first
  // keeps the indexing below in range.
  ASSERT_EQ(lines.size(), 4u);
  std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, prefix)) << l;
  EXPECT_EQ(lines[0].substr(20), "[WARN] disk low\n");
  EXPECT_EQ(lines[1].substr(20), "[FATAL] still running\n");
  EXPECT_EQ(lines[2].substr(20), "plain\n");
  EXPECT_EQ(lines[3].substr(20), "ends with newline\n");

  core::setDebugLogging(true);
  core::logHandler("Debug", "shown");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].substr(20), "[DEBUG] shown\n");
}

TEST_F(LogTest, LinesStayWholeUnderConcurrency) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      // The sink appends to the vector without a lock of its own, so this relies on the logger
      // calling it from one thread at a time.
      for (int i = 0; i < 200; ++i) core::logHandler("info", "thread " + std::to_string(t));
    });
  for (auto& th : threads) th.join();
  // 8 threads times 200 lines; a lost line changes the count, and a torn one fails the full match
  // below.
  ASSERT_EQ(lines.size(), 1600u);
  std::regex whole(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[INFO\] thread \d\n$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l;
}

TEST(LogSafe, EscapesControlCharacters) {
  EXPECT_EQ(core::logSafe("Mozilla/5.0"), "Mozilla/5.0");
  EXPECT_EQ(core::logSafe("a\nb\r\tc\x01\x7f"), "a\\nb\\r\\tc\\x01\\x7f");
  EXPECT_EQ(core::logSafe("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(LogSafe, EscapesC1ControlsAndReorderingMarks) {
  // A hex escape takes in every hex digit that follows, so literals such as "\x9b" "31mb" are
  // split to keep the 31 as text.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\x9b" "31mb", "a\\x9b31mb"},                   // raw C1 byte (CSI)
      {"\x80\x9f\xa0\xff", "\\x80\\x9f\xa0\xff"},       // outside UTF-8: C1 only
      {"a\xc2\x9b" "31m", "a\\u009b31m"},              // U+009B in UTF-8
      {"\xc2\x85", "\\u0085"},                         // NEL
      {"\xc2\xa0", "\xc2\xa0"},                         // U+00A0 stays
      {"user\xe2\x80\xaegnp.exe", "user\\u202egnp.exe"}, // right-to-left override
      {"\xe2\x80\xaa\xe2\x80\xac", "\\u202a\\u202c"},
      {"\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},  // isolates
      {"\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c"},  // marks
      {"\xe2\x80\x8d\xe2\x80\xaf", "\xe2\x80\x8d\xe2\x80\xaf"},  // neighbours stay
      {"\xe2\x80", "\xe2\\x80"},                      // cut sequence: its bytes alone
      {"\xc0\x9b", "\xc0\\x9b"},                      // overlong: not a character
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},           // emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(core::logSafe(c.in), c.out) << c.in;
}

}  // namespace
