/*
 * Round-trips a pages::User through encodeUser and decodeUser, and checks that decodeUser returns
 * an error for input it cannot read as a user.
 */
#include <gtest/gtest.h>

#include "pages/auth.hpp"

namespace {

// The explicit length 8 keeps the password's NUL; without it the string would end after "p".
TEST(UserCodec, RoundTripsAnyBytes) {
  // Passwords are typed by customers: quotes, backslashes, control and non-UTF-8 bytes.
  pages::User u{.Portal = "north",
                .Login = "alice \"the\" \\ customer",
                .Account = "  1001 ",
                .Password = std::string("p\x00w\xff\xfe\n\t\"", 8),
                .SerialNumber = "SN-\xc3\xa9"};
  auto back = pages::decodeUser(pages::encodeUser(u));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->Portal, u.Portal);
  EXPECT_EQ(back->Login, u.Login);
  EXPECT_EQ(back->Account, u.Account);
  EXPECT_EQ(back->Password, u.Password);
  EXPECT_EQ(back->SerialNumber, u.SerialNumber);
}

TEST(UserCodec, RejectsWhatItDidNotWrite) {
  // Well-formed JSON of the wrong shape must fail too: an array, or a number for Login.
  for (std::string_view bad : {"", "not json", "[1,2]", R"({"Login": 5})", "{\"Login\":"}) {
    EXPECT_FALSE(pages::decodeUser(bad).has_value()) << bad;
  }
}

}  // namespace
