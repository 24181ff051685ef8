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

// Personal data is hidden like the secrets: the card holder's fields, the contact fields
// of a settings change, and the like.
TEST(MaskURLTest, HidesPersonalData) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://1001:***@h/r/vending2.php?account=1001&amount=10&ccemail=a%40b.example&"
       "ccname=Jane+Doe&ccphone=555-0101&cczip=90210&mode=CC&return=json",
       "https://1001:***@h/r/vending2.php?account=1001&amount=10&ccemail=***&ccname=***&"
       "ccphone=***&cczip=***&mode=CC&return=json"},
      {"https://h/r/vending2.php?account=1&email1=a%40b&email2=c%40d&mode=updatecustomer&"
       "phone1=555&phone2=556&return=json&sms1=557&sms2=558",
       "https://h/r/vending2.php?account=1&email1=***&email2=***&mode=updatecustomer&"
       "phone1=***&phone2=***&return=json&sms1=***&sms2=***"},
      {"https://h/x?Name=Jane&EMAIL=x&locaddress1=1+Main+St&nic=77&ststoken=1234&serialnumber=9",
       "https://h/x?Name=***&EMAIL=***&locaddress1=***&nic=***&ststoken=***&serialnumber=9"},
      // Other names that merely begin or end like them stay.
      {"https://h/x?names=1&phone10=2&xsms1=3", "https://h/x?names=1&phone10=2&xsms1=3"},
  };
  for (const auto& c : cases) EXPECT_EQ(backend::maskURL(c.in), c.want) << c.in;
  for (const char* name : {"ccname", "CCEMAIL", "ccphone", "cczip", "email1", "sms2", "passwd"})
    EXPECT_TRUE(backend::isMaskedParam(name)) << name;
  for (const char* name : {"account", "mode", "amount", "invto", "notifydays", "emailnotify"})
    EXPECT_FALSE(backend::isMaskedParam(name)) << name;
}

TEST(MaskURLTest, LoggedReplyHidesTokensAndPersonalData) {
  backend::APIResponse r;
  r.Status = "ok";
  r.Account = "1001";
  r.SerialNumber = "M-77";
  r.Name = "Jane Doe";
  r.Login = "jane@example.org";
  r.Email = "jane@example.org";
  r.Email1 = "j1@example.org";
  r.Phone1 = "555-0101";
  r.SMS2 = "555-0102";
  r.Address1 = "1 Main St";
  r.LocAddress1 = "2 Side St";
  r.LocAddress2 = "Flat 3";
  r.LocCity = "Springfield";
  r.LocName = "Jane's cabin";
  r.NIC = "ID-123456";
  r.STSToken = "12345678901234567890";
  r.Amount = 25;
  r.Transactions = std::vector<backend::Transaction>(1);
  (*r.Transactions)[0].STSToken = "00001111222233334444";
  (*r.Transactions)[0].Login = "jane";
  (*r.Transactions)[0].Amount = 10;

  backend::APIResponse m = backend::maskedForLog(r);
  for (const std::string* f : {&m.Name, &m.Login, &m.Email, &m.Email1, &m.Phone1, &m.SMS2,
                               &m.Address1, &m.LocAddress1, &m.LocAddress2, &m.LocCity,
                               &m.LocName, &m.NIC, &m.STSToken, &(*m.Transactions)[0].STSToken,
                               &(*m.Transactions)[0].Login})
    EXPECT_EQ(*f, "***");
  // What tells one call from another stays; a field the reply left empty stays empty.
  EXPECT_EQ(m.Status, "ok");
  EXPECT_EQ(m.Account, "1001");
  EXPECT_EQ(m.SerialNumber, "M-77");
  EXPECT_EQ(m.Amount, 25);
  EXPECT_EQ((*m.Transactions)[0].Amount, 10);
  EXPECT_EQ(m.Phone2, "");
}

}  // namespace
