#include "session/payload.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "util/base64.hpp"

namespace session {
namespace {

TEST(Payload, TextsAndBytesRoundTrip) {
  Data data;
  data["msg"] = std::string("quote \" backslash \\ line\nbreak <b> é \x01");
  data["empty"] = std::string();
  data["latin1"] = std::string("caf\xe9 \xc3");
  data["user"] = Bytes{std::string("\0\xff{bin}", 7)};
  const std::int64_t deadline = 1'700'000'000'123'456'789;

  std::string text = encodePayload(data, deadline);
  auto back = decodePayload(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->deadline, deadline);
  ASSERT_EQ(back->data.size(), 4u);
  EXPECT_EQ(back->data.at("msg"), data.at("msg"));
  EXPECT_EQ(back->data.at("latin1"), data.at("latin1"));
  EXPECT_EQ(back->data.at("empty"), Stored(std::string()));
  // Bytes travel as standard base64 with padding and come back as that text.
  EXPECT_EQ(back->data.at("user"), Stored(util::encodeBase64(std::string("\0\xff{bin}", 7))));
  EXPECT_NE(text.find("\"deadline\":1700000000123456789"), std::string::npos) << text;
}

TEST(Payload, NegativeAndEmpty) {
  auto back = decodePayload(encodePayload({}, -5));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->data.empty());
  EXPECT_EQ(back->deadline, -5);
}

TEST(Payload, RejectsAnythingButTheExpectedShape) {
  const std::string cases[] = {
      "",
      "not json",
      "[]",
      "\"text\"",
      "{\"data\":{}}",
      "{\"deadline\":1}",
      "{\"data\":[],\"deadline\":1}",
      "{\"data\":null,\"deadline\":1}",
      "{\"data\":{\"a\":1},\"deadline\":1}",
      "{\"data\":{\"a\":null},\"deadline\":1}",
      "{\"data\":{\"a\":{}},\"deadline\":1}",
      "{\"data\":{},\"deadline\":1.5}",
      "{\"data\":{},\"deadline\":\"1\"}",
      "{\"data\":{},\"deadline\":18446744073709551615}",
      "{\"data\":{},\"deadline\":1e400}",
      "{\"data\":{},\"deadline\":1",
      std::string("{\"data\":{},\"deadline\":1}\0", 25),
  };
  for (const auto& text : cases) EXPECT_FALSE(decodePayload(text)) << text;
}

}  // namespace
}  // namespace session
