#include <gtest/gtest.h>

#include "backend/client.hpp"

namespace {

TEST(MaskURLTest, HidesPasswordAndSecretParameters) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://1001:s3cr%40t@h/r/vending2.php?account=1001&mode=balance&return=json",
       "https://1001:***@h/r/vending2.php?account=1001&mode=balance&return=json"},
      {"https://u:@h/r/vending2.php?return=json", "https://u:***@h/r/vending2.php?return=json"},
      {"https://u:p@h/r/"
       "vending2.php?account=1&cccvv=123&ccexpmth=04&ccexpyr=2031&ccnum=4111111111111111&"
       "mode=CC&passwd=n%26ew+pw&plenxcard=98765&return=json",
       "https://u:***@h/r/vending2.php?account=1&cccvv=***&ccexpmth=***&ccexpyr=***&ccnum=***&"
       "mode=CC&passwd=***&plenxcard=***&return=json"},
      // Names are matched whole: "xpasswd" and "passwds" are other parameters.
      {"https://h/p?xpasswd=1&passwds=2&PASSWD=3", "https://h/p?xpasswd=1&passwds=2&PASSWD=***"},
      // An address quoted inside an error text, with the value in decoded form; a value at
      // the end of a line takes the rest of the line with it.
      {"bad value passwd=my secret pw\nnext line", "bad value passwd=***\nnext line"},
      {"Could not fetch \"https://u:pw@h:8443/x?ccnum=4111 1111&mode=CC\": refused",
       "Could not fetch \"https://u:***@h:8443/x?ccnum=***&mode=CC\": refused"},
      // No user information, or no password in it: nothing to hide.
      {"https://h:8443/x?mode=balance", "https://h:8443/x?mode=balance"},
      {"https://user@h/x", "https://user@h/x"},
      {"Could not resolve host: backend.example", "Could not resolve host: backend.example"},
      {"two: https://a:b@h1/ and https://c:d@h2/?passwd=",
       "two: https://a:***@h1/ and https://c:***@h2/?passwd=***"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::maskURL(c.in), c.want) << c.in;
}

}  // namespace
