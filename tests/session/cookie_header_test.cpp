#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "session/manager.hpp"

namespace session {
namespace {

struct Case {
  std::vector<std::string> lines;
  std::optional<std::string> want;
};

TEST(ReadCookie, FindsFirstValidCookieOfTheName) {
  const Case cases[] = {
      {{}, std::nullopt},
      {{""}, std::nullopt},
      {{"portal_session=abc"}, "abc"},
      {{"a=1; portal_session=abc; b=2"}, "abc"},
      {{"  a=1 ;   portal_session=abc  ;b=2"}, "abc"},
      {{"portal_session=\"abc\""}, "abc"},
      {{"portal_session="}, ""},
      {{"portal_session"}, ""},
      {{"portal_session=first; portal_session=second"}, "first"},
      {{"a=1", "portal_session=x|1|y"}, "x|1|y"},
      {{"portal_session=bad\\value; portal_session=good"}, "good"},
      {{"portal_session=a\"b"}, std::nullopt},
      {{"portal_session_x=abc; xportal_session=abc"}, std::nullopt},
      {{"Portal_Session=abc"}, std::nullopt},
      {{"portal_session =abc"}, std::nullopt},
      {{";;;portal_session=v;;"}, "v"},
  };
  for (const auto& c : cases) {
    http::Headers h;
    for (const auto& line : c.lines) h.add("Cookie", line);
    EXPECT_EQ(readCookie(h, "portal_session"), c.want)
        << (c.lines.empty() ? std::string("<none>") : c.lines.front());
  }
}

}  // namespace
}  // namespace session
