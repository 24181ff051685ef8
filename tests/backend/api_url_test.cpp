#include <gtest/gtest.h>

#include "backend/client.hpp"
#include "core/config.hpp"

namespace {

class APIURLTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cfg_.Portals["north"] = core::Portal{"North", "north", "nroot", "backend.example:8443"};
    cfg_.Portals["h"] = core::Portal{"H", "h", "", "h"};
  }
  std::string getAPIURL(std::string_view portal, std::string_view user, std::string_view password,
                        const backend::Params& params) const {
    return backend::Client(cfg_).getAPIURL(portal, user, password, params);
  }
  core::config cfg_;
};

struct URLCase {
  const char* name;
  const char* portal;
  const char* user;
  const char* pass;
  backend::Params params;
  const char* want;
};

TEST_F(APIURLTest, BuildsAddressWithEncodedPartsAndSortedQuery) {
  const URLCase cases[] = {
      {"web root, sorted query, secret with @ : / ?",
       "north",
       "1001",
       "p@ss:w/rd?",
       {{"mode", "balance"}, {"account", "1001"}},
       "https://1001:p%40ss%3Aw%2Frd%3F@backend.example:8443/nroot/"
       "vending2.php?account=1001&mode=balance&return=json"},
      {"empty web root uses the key; caller's return replaced",
       "h",
       "u",
       "p",
       {{"return", "xml"}},
       "https://u:p@h/h/vending2.php?return=json"},
      {"query components: blank as +, byte order, empty value",
       "h",
       "u",
       "p",
       {{"v", "a b+c&d=e/\xC3\xA9~-_.*!'()"}, {"k", ""}, {"B", "1"}, {"_", "2"}, {"a b", "3"}},
       "https://u:p@h/h/"
       "vending2.php?B=1&_=2&a+b=3&k=&return=json&v=a+b%2Bc%26d%3De%2F%C3%A9~-_.%2A%21%27%28%29"},
      {"user information keeps only the listed sub-delimiters",
       "h",
       "us er$&+,;=!'()*",
       "%#[]\"<>^`{|}\\ \xC3\xA9",
       {},
       "https://us%20er$&+,;=%21%27%28%29%2A:%25%23%5B%5D%22%3C%3E%5E%60%7B%7C%7D%5C%20%C3%A9@h/h/"
       "vending2.php?return=json"},
      {"unknown portal: no host, key as root",
       "unknown",
       "u",
       "p",
       {},
       "https://u:p@/unknown/vending2.php?return=json"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(getAPIURL(c.portal, c.user, c.pass, c.params), c.want) << c.name;
}

TEST_F(APIURLTest, PathEscapesQuestionMarkAndBlankInRoot) {
  cfg_.Portals["odd"] = core::Portal{"", "", "a b?c$&+,/:;=@!'()*%#\xC3\xA9", "h"};
  EXPECT_EQ(getAPIURL("odd", "u", "p", {}),
            "https://u:p@h/a%20b%3Fc$&+,/:;=@%21%27%28%29%2A%25%23%C3%A9/vending2.php?return=json");
}

}  // namespace
