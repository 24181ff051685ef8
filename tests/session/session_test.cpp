#include "session/session.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace session {
namespace {

std::optional<std::string> objectOf(const Session& s, std::string_view key) {
  auto r = s.getObject(key);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : std::nullopt;
}

TEST(Session, TextsAreTakenOnce) {
  Session s;
  EXPECT_EQ(s.popString("missing").value(), "");
  EXPECT_FALSE(s.modified()) << "taking an absent key changes nothing";
  ASSERT_TRUE(s.putString("m", "hello"));
  ASSERT_TRUE(s.putString("m", "replaced"));
  EXPECT_TRUE(s.modified());
  EXPECT_EQ(s.popString("m").value(), "replaced");
  EXPECT_EQ(s.popString("m").value(), "");
  EXPECT_TRUE(s.data().empty());
}

TEST(Session, ObjectsReadBackFromBytesOrTheirBase64) {
  Session s;
  auto absent = s.getObject("user");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());

  const std::string record("\0rec\xff", 5);
  ASSERT_TRUE(s.putObject("user", record));
  EXPECT_EQ(objectOf(s, "user"), record);
  EXPECT_EQ(objectOf(s, "user"), record) << "reading keeps it";

  // Taking an object as a text is an error and keeps the value.
  auto popped = s.popString("user");
  ASSERT_FALSE(popped);
  EXPECT_EQ(s.data().count("user"), 1u);

  // After a trip through the cookie the bytes come back as base64 text.
  ASSERT_TRUE(s.putString("user", util::encodeBase64(record)));
  EXPECT_EQ(objectOf(s, "user"), record);
  ASSERT_TRUE(s.putString("user", "not base64!"));
  EXPECT_FALSE(s.getObject("user"));
}

TEST(Session, ClearMarksModifiedOnlyWhenThereWasData) {
  Session empty;
  ASSERT_TRUE(empty.clear());
  EXPECT_FALSE(empty.modified());

  Session s;
  ASSERT_TRUE(s.putString("a", "1"));
  ASSERT_TRUE(s.putObject("b", "2"));
  ASSERT_TRUE(s.clear());
  EXPECT_TRUE(s.modified());
  EXPECT_TRUE(s.data().empty());
}

TEST(Session, OperationsNeedingTheManagerFailWithoutOne) {
  Session s;
  http::ResponseWriter w;
  EXPECT_FALSE(s.renewToken());
  EXPECT_FALSE(s.destroy(w));
  EXPECT_FALSE(w.header().has("Set-Cookie"));
  EXPECT_FALSE(s.written());
}

}  // namespace
}  // namespace session
