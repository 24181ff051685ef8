// The demo vending service, driven over HTTPS through the test helper: the scripted
// queue and its reply shapes, and the demo operations over the sample data.
#include "support/demo_backend.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

using testsupport::DemoBackend;
namespace json = boost::json;

// Starts a DemoBackend in each test and talks to it over HTTPS. Requests go through backend.get,
// or through rawGet where the transport error or the redirect itself is what matters. The scripted
// tests queue replies that are used up one per request, in order. The DemoOperations tests run on
// sample accounts instead, and their call helper checks the HTTP status and hands back the parsed
// JSON. Within a test the steps build on each other, since payments, vouchers and settings change
// the backend's state.
struct RawResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::string location;
};

// libcurl may deliver a body in several pieces, so each is appended. The data has no terminating
// null, and returning anything but the full byte count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One GET on a fresh connection, reporting transport failures instead of throwing.
RawResult rawGet(const DemoBackend& backend, const std::string& target, long timeoutMs = 10000) {
  RawResult r;
  CURL* h = curl_easy_init();
  std::string address = backend.url(target);
  std::string ca = DemoBackend::caFile();
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  // Names the helper's own authority, so certificate checking stays on and still accepts the test
  // server.
  curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Keeps curl from using signals for its timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
  // Must point to a std::string, because collect casts it back to one.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
  r.code = curl_easy_perform(h);
  // Stays 0 when the connection fails before a status line arrives; ReplyShapes relies on that.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  char* location = nullptr;
  // Redirects are not followed, so this gives the absolute address curl would have gone to, or
  // null if there is none. The string belongs to the handle and has to be copied before the
  // cleanup.
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
  if (location) r.location = location;
  curl_easy_cleanup(h);
  return r;
}

// Invalid JSON fails the test without ending it. The caller then gets an empty object, and looking
// up a missing key with at() throws, which gtest reports as a failure too.
json::object parseObject(const std::string& body) {
  boost::system::error_code ec;
  auto v = json::parse(body, ec);
  EXPECT_FALSE(ec) << body;
  return v.is_object() ? v.as_object() : json::object{};
}

TEST(DemoBackendScripted, RepliesInOrderAndRecordsRequests) {
  DemoBackend backend;
  // script returns how many replies it queued.
  EXPECT_EQ(backend.script(R"([{"status":200,"body":"{\"error\":0}"},
                               {"status":503,"body":"busy","headers":{"Content-Type":"text/plain"}}])"),
            2u);
  // The password contains a colon on purpose: Basic credentials are split at the first one, so the
  // rest must survive in the logged header.
  auto first = backend.get("/north/vending2.php?account=1&mode=x&return=json", "1", "p@ss:w");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"error":0})");
  auto second = backend.get("/south/vending2.php?mode=y");
  EXPECT_EQ(second.status, 503);
  EXPECT_EQ(second.body, "busy");
  // The queue is empty now and there is no demo data to fall back on.
  auto third = backend.get("/north/vending2.php?mode=z");
  EXPECT_EQ(third.status, 500);
  EXPECT_EQ(third.body, R"({"error":1,"message":"no scripted reply"})");

  auto log = backend.requests();
  // Only the three vending requests are logged; script and the other control calls leave no entry.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/north/vending2.php?account=1&mode=x&return=json");
  EXPECT_EQ(log[0].path, "/north/vending2.php");
  EXPECT_EQ(log[0].query, "account=1&mode=x&return=json");
  EXPECT_EQ(log[0].host, backend.host());
  EXPECT_EQ(log[0].authorization, "Basic MTpwQHNzOnc=");  // "1:p@ss:w"
  // A get without credentials sends no Authorization header, which is recorded as an empty string.
  EXPECT_EQ(log[1].authorization, "");
  EXPECT_EQ(backend.stats().requests, 3);

  backend.reset();
  EXPECT_TRUE(backend.requests().empty());
  auto stats = backend.stats();
  EXPECT_EQ(stats.requests, 0);
  EXPECT_EQ(stats.accepted, 0);  // the control connection was open before the reset
}

TEST(DemoBackendScripted, CountsAcceptedConnections) {
  DemoBackend backend;
  // An empty object is a reply with the defaults, status 200. The third closes its connection,
  // which must not change the count, as each request uses a new one anyway.
  backend.script(R"([{}, {}, {"close":true}, {}])");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(backend.get("/r/vending2.php").status, 200);
  // get() opens a connection per call.
  EXPECT_EQ(backend.stats().accepted, 4);
  EXPECT_EQ(backend.stats().requests, 4);
}

TEST(DemoBackendScripted, RejectsMalformedScripts) {
  DemoBackend backend;
  // In turn: no array, a status that is a string, a negative delay, a number for a flag, an
  // unknown key, broken JSON, and a header value whose line break would smuggle in a second
  // header.
  for (const char* bad :
       {R"({"status":200})", R"([{"status":"200"}])", R"([{"delayMs":-1}])", R"([{"hang":1}])",
        R"([{"nosuch":true}])", "[{", R"([{"headers":{"X-A":"1\r\nX-B: 2"}}])"}) {
    EXPECT_THROW(backend.script(bad), std::runtime_error) << bad;
  }
  // Nothing of a rejected script was queued.
  EXPECT_EQ(backend.script("[]"), 0u);
}

TEST(DemoBackendScripted, ReplyShapes) {
  DemoBackend backend;
  // One entry for each request below, in the same order; moving a request means moving its entry.
  backend.script(R"([{"redirect":"/elsewhere/vending2.php"},
                     {"repeatBodyBytes":200000},
                     {"body":"abcdefghij","bytesPerChunk":3,"chunkDelayMs":5},
                     {"reset":true},
                     {"body":"short","headers":{"Content-Length":"50"},"close":true},
                     {"hang":true}])");
  auto redirect = rawGet(backend, "/a/vending2.php");
  EXPECT_EQ(redirect.status, 302);
  // The script gives only a path, and the client ends up with a full address on the same server.
  EXPECT_EQ(redirect.location, backend.url("/elsewhere/vending2.php"));

  auto big = rawGet(backend, "/a/vending2.php");
  EXPECT_EQ(big.code, CURLE_OK);
  EXPECT_EQ(big.body, std::string(200000, 'x'));

  // Three bytes at a time, the ten letters go out in four pieces: 3, 3, 3 and 1. The client must
  // see them joined.
  auto trickled = rawGet(backend, "/a/vending2.php");
  EXPECT_EQ(trickled.code, CURLE_OK);
  EXPECT_EQ(trickled.body, "abcdefghij");

  auto reset = rawGet(backend, "/a/vending2.php");
  EXPECT_NE(reset.code, CURLE_OK);
  // The connection is cut before any status line.
  EXPECT_EQ(reset.status, 0);

  auto truncated = rawGet(backend, "/a/vending2.php");
  // The header promises 50 bytes and only five come. Closing the connection is what lets curl
  // notice; otherwise it would wait for the rest until the timeout.
  EXPECT_EQ(truncated.code, CURLE_PARTIAL_FILE);

  // This reply never comes, so a short limit of 300 ms replaces the default ten seconds.
  auto hung = rawGet(backend, "/a/vending2.php", 300);
  EXPECT_EQ(hung.code, CURLE_OPERATION_TIMEDOUT);
  // Requests that got no proper answer are logged as well.
  EXPECT_EQ(backend.requests().size(), 6u);
}

// --- demo operations over examples/demo-accounts.json ---------------------------------

class DemoOperations : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test, so each one starts from the unchanged sample data.
  DemoBackend backend{DemoBackend::sampleData()};

  // Expects 200 unless told otherwise, because a refused operation such as a declined card also
  // arrives as 200, with an error number in the body. Other statuses stand for bad credentials,
  // bad values or an unknown portal. The body must be JSON in every case.
  json::object call(const std::string& portal, const std::string& query, const std::string& user,
                    const std::string& password, long expectStatus = 200) {
    auto r = backend.get("/" + portal + "/vending2.php?" + query + "&return=json", user, password);
    EXPECT_EQ(r.status, expectStatus) << query << " -> " << r.body;
    return parseObject(r.body);
  }
  // Asks the service as the account holder. to_number accepts whole and fractional JSON numbers
  // alike, where as_double would throw on a whole one.
  double wallet(const std::string& portal, const std::string& account, const std::string& pw) {
    return call(portal, "mode=balance&submode=detail&account=" + account, account, pw)
        .at("wallet")
        .to_number<double>();
  }
};

TEST_F(DemoOperations, AuthTestChecksCredentials) {
  auto ok = call("north", "mode=authtest&account=100101", "100101", "sunflower");
  EXPECT_EQ(ok.at("login"), "alice");
  EXPECT_EQ(ok.at("serialnumber"), "04120001001");
  EXPECT_EQ(ok.at("error"), 0);

  struct Case {
    const char* portal;
    const char* query;
    const char* user;
    const char* password;
  };
  // In turn: a wrong password, no credentials, the right login at the other portal, a login asking
  // about someone else's account, and the system user reading an account's history. All get the
  // same answer.
  for (const Case& c :
       {Case{"north", "mode=authtest&account=100101", "100101", "wrong"},
        Case{"north", "mode=authtest&account=100101", "", ""},
        Case{"south", "mode=authtest&account=100101", "100101", "sunflower"},
        Case{"north", "mode=authtest&account=100102", "100101", "sunflower"},
        Case{"north", "mode=history&account=100101", "portal-system", "demo-system-pass"}}) {
    auto r = call(c.portal, c.query, c.user, c.password, 401);
    EXPECT_EQ(r.at("message"), "unauthorized") << c.portal << " " << c.query << " " << c.user;
  }
}

TEST_F(DemoOperations, BalanceDetailCarriesOverviewFields) {
  auto north = call("north", "mode=balance&submode=detail&account=100101", "100101", "sunflower");
  for (const char* key :
       {"unitwallet", "estremdays", "wallet", "arrearsbalance", "name", "locaddress1",
        "locaddress2", "account", "serialnumber", "com", "transactions", "usageday", "locname",
        "contract", "mnyplace", "mnysymbol"}) {
    EXPECT_TRUE(north.contains(key)) << key;
  }
  // The two portals differ in how money is printed, so both are checked.
  EXPECT_EQ(north.at("mnyplace"), "L");
  EXPECT_EQ(north.at("mnysymbol"), "$");
  auto south = call("south", "mode=balance&submode=detail&account=200202", "200202", "kastanie");
  EXPECT_EQ(south.at("mnyplace"), "R");
  EXPECT_EQ(south.at("mnysymbol"), "€");
  EXPECT_LT(south.at("arrearsbalance").to_number<double>(), 0);

  // Sixty consecutive days ending yesterday, latest first.
  const auto& usage = north.at("usageday").as_array();
  ASSERT_EQ(usage.size(), 60u);
  auto now = std::chrono::system_clock::now();
  // Whole days since 1970 in UTC, the unit in which the expected timestamps are counted.
  std::int64_t today = std::chrono::floor<std::chrono::days>(now).time_since_epoch().count();
  for (std::size_t i = 0; i < usage.size(); ++i) {
    const auto& d = usage[i].as_object();
    std::int64_t ts = d.at("timestamp").as_int64();
    // Entry 0 is yesterday at midnight UTC and entry 59 is sixty days back; a gap or a repeated
    // day would shift every later entry.
    EXPECT_EQ(ts, (today - 1 - static_cast<std::int64_t>(i)) * 86400);
    auto date = std::string(d.at("timestamp2").as_string());
    EXPECT_EQ(date.size(), 10u);
    EXPECT_EQ(std::string(d.at("created").as_string()).substr(0, 10), date);
    EXPECT_GE(d.at("usagediff").to_number<double>(), 0);
  }
  // Thirteen months, latest first: yesterday's month so far and the twelve before it, each
  // dated midnight UTC of its first day; the latest is the sum of its days.
  const auto& months = north.at("usagemth").as_array();
  ASSERT_EQ(months.size(), 13u);
  std::chrono::year_month_day yesterday{std::chrono::sys_days{std::chrono::days{today - 1}}};
  // Taken from yesterday and not from today: on the first of a month there is no usage for the new
  // month yet, so the latest entry is still the month before.
  std::chrono::year_month latest{yesterday.year(), yesterday.month()};
  for (std::size_t i = 0; i < months.size(); ++i) {
    const auto& m = months[i].as_object();
    // The subtraction carries over the year: one month before January 2030 is December 2029.
    std::chrono::year_month want = latest - std::chrono::months{static_cast<int>(i)};
    std::chrono::sys_days first{want / 1};
    EXPECT_EQ(m.at("timestamp").as_int64(), first.time_since_epoch().count() * 86400) << i;
    char created[32];
    std::snprintf(created, sizeof created, "%04d-%02u-01 00:00:00", static_cast<int>(want.year()),
                  static_cast<unsigned>(want.month()));
    EXPECT_EQ(m.at("created"), created) << i;
    EXPECT_GT(m.at("usagediff").to_number<double>(), 0) << i;
  }
  // A month has at most 31 days, so all days of the latest one lie within the sixty and their sum
  // can be compared with the monthly figure.
  double latestWh = 0;
  for (const auto& d : usage) {
    std::string date(d.as_object().at("timestamp2").as_string());
    // Compares the first eight characters, "YYYY-MM-", and so picks the days of the latest month.
    if (date.compare(0, 8, std::string(months[0].as_object().at("created").as_string()), 0, 8) == 0)
      latestWh += d.as_object().at("usagediff").to_number<double>();
  }
  EXPECT_DOUBLE_EQ(months[0].as_object().at("usagediff").to_number<double>(), latestWh);
  for (const auto& t : north.at("transactions").as_array()) {
    // The token is a string, not a number: twenty digits can exceed 64 bits, and leading zeros
    // would be lost.
    const auto& token = t.as_object().at("ststoken").as_string();
    EXPECT_EQ(token.size(), 20u);
    EXPECT_EQ(token.find_first_not_of("0123456789"), json::string::npos);
  }
}

TEST_F(DemoOperations, SettingsRoundTrip) {
  auto before =
      call("north", "mode=balance&account=100102&serialnumber=04120001002", "100102", "riverbank");
  EXPECT_EQ(before.at("invto"), "post");
  EXPECT_EQ(before.at("phonenotify"), true);

  // The values are form-encoded: "+" stands for a space and "%40" for "@". Flags are sent as 0 or
  // 1 and read back as JSON booleans.
  call("north",
       "mode=updatecustomer&account=100102&invto=email&notifydays=9&emailnotify=0&phonenotify=0"
       "&smsnotify=1&sms1=555+0177&email2=b%40example.net",
       "100102", "riverbank");
  auto after =
      call("north", "mode=balance&account=100102&serialnumber=04120001002", "100102", "riverbank");
  EXPECT_EQ(after.at("invto"), "email");
  EXPECT_EQ(after.at("notifydays"), 9);
  EXPECT_EQ(after.at("emailnotify"), false);
  EXPECT_EQ(after.at("smsnotify"), true);
  EXPECT_EQ(after.at("phonenotify"), false);
  EXPECT_EQ(after.at("sms1"), "555 0177");
  EXPECT_EQ(after.at("email2"), "b@example.net");
  EXPECT_EQ(after.at("phone2"), "555-0199");  // untouched

  // A bad value is refused with a non-200 status and changes nothing.
  call("north", "mode=updatecustomer&account=100102&invto=post&notifydays=many", "100102",
       "riverbank", 400);
  // The refused request also carried a valid invto=post. It still reads "email", so an update is
  // applied as a whole or not at all.
  EXPECT_EQ(call("north", "mode=balance&account=100102", "100102", "riverbank").at("invto"),
            "email");

  // The new password counts from the next request on: the old one gets 401 at once.
  call("north", "mode=updatecustomer&account=100102&passwd=new%20one", "100102", "riverbank");
  call("north", "mode=authtest&account=100102", "100102", "riverbank", 401);
  call("north", "mode=authtest&account=100102", "100102", "new one");
}

TEST_F(DemoOperations, CardPayment) {
  // Later checks compare with this balance, so they do not depend on the amount in the sample
  // data.
  double start = wallet("north", "100101", "sunflower");
  auto paid = call("north",
                   "mode=CC&account=100101&amount=12.50&ccnum=4111111111111111&cccvv=123"
                   "&ccexpmth=12&ccexpyr=2030&includereceipt=1",
                   "100101", "sunflower");
  EXPECT_EQ(paid.at("error"), 0);
  EXPECT_EQ(paid.at("ststoken").as_string().size(), 20u);
  EXPECT_EQ(paid.at("amount").to_number<double>(), 12.5);
  // What the receipt shows: the energy bought and how to print its price.
  EXPECT_DOUBLE_EQ(paid.at("purchasedkwh").to_number<double>(), 62.5);
  EXPECT_EQ(paid.at("mnysymbol"), "$");
  EXPECT_DOUBLE_EQ(wallet("north", "100101", "sunflower"), start + 12.5);
  auto history = call("north", "mode=history&account=100101", "100101", "sunflower");
  // The history has the newest entry first, so the payment just made is at index 0. Its token and
  // transaction number must match the receipt.
  const auto& latest = history.at("transactions").as_array().at(0).as_object();
  EXPECT_EQ(latest.at("ststoken"), paid.at("ststoken"));
  EXPECT_EQ(latest.at("transaction"), paid.at("transaction"));
  EXPECT_DOUBLE_EQ(latest.at("units").to_number<double>(), 62.5);  // 12.50 at 0.20 per kWh

  struct Case {
    const char* query;
    int error;
    const char* message;
  };
  // A declined card is error 1, an unusable amount error 2. "5x" shows that the whole text has to
  // be a number, not just its beginning.
  for (const Case& c : {Case{"amount=10&ccnum=4000000000000002", 1, "card declined"},
                        Case{"amount=&ccnum=4111111111111111", 2, "invalid amount"},
                        Case{"amount=ten&ccnum=4111111111111111", 2, "invalid amount"},
                        Case{"amount=-5&ccnum=4111111111111111", 2, "invalid amount"},
                        Case{"amount=5x&ccnum=4111111111111111", 2, "invalid amount"}}) {
    auto r = call("north", std::string("mode=CC&account=100101&") + c.query, "100101", "sunflower");
    EXPECT_EQ(r.at("error"), c.error) << c.query;
    EXPECT_EQ(r.at("message"), c.message) << c.query;
  }
  // Still only the first payment: none of the five refused ones moved the balance.
  EXPECT_DOUBLE_EQ(wallet("north", "100101", "sunflower"), start + 12.5);
}

TEST_F(DemoOperations, VoucherRedeemsOnce) {
  double start = wallet("south", "200201", "lindenbaum");
  auto first = call("south", "mode=vend&submode=pc&account=200201&plenxcard=2222333344445555",
                    "200201", "lindenbaum");
  EXPECT_EQ(first.at("error"), 0);
  EXPECT_EQ(first.at("message"), "voucher applied");
  // This voucher is worth 15.
  EXPECT_DOUBLE_EQ(wallet("south", "200201", "lindenbaum"), start + 15);

  struct Case {
    const char* query;
    int error;
    const char* message;
  };
  // The system user acts for a visitor, for any account.
  for (const Case& c :
       {Case{"account=200202&plenxcard=2222333344445555", 4, "voucher already used"},
        Case{"account=200202&plenxcard=0000000000000000", 5, "voucher not found"},
        Case{"account=200202&plenxcard=1111222233334444", 5, "voucher not found"},  // north's
        Case{"account=999999&plenxcard=6666777788889999", 6, "account not found"}}) {
    // The login is the system user's, so the account in the query alone decides who is credited.
    auto r = call("south", std::string("mode=vend&submode=pc&") + c.query, "portal-system",
                  "demo-system-pass");
    EXPECT_EQ(r.at("error"), c.error) << c.query;
    EXPECT_EQ(r.at("message"), c.message) << c.query;
  }
  // This voucher was named above with the unknown account 999999. It still works, so the failed
  // attempt did not use it up.
  auto visitor = call("south", "mode=vend&submode=pc&account=200202&plenxcard=6666777788889999",
                      "portal-system", "demo-system-pass");
  EXPECT_EQ(visitor.at("error"), 0);
  EXPECT_DOUBLE_EQ(wallet("south", "200202", "kastanie"), 30);
  // The voucher is spent by now, yet the answer is 401 and not error 4: credentials are checked
  // before the voucher.
  call("south", "mode=vend&submode=pc&account=200202&plenxcard=6666777788889999", "portal-system",
       "wrong", 401);
}

TEST_F(DemoOperations, PasswordResetNeedsTheRegisteredPhone) {
  // For a reset the login carries the account number as user and the phone number as password.
  auto wrong = call("north", "mode=resetaccount&portal=north", "100101", "555-9999");
  EXPECT_EQ(wrong.at("error"), 3);
  EXPECT_EQ(wrong.at("message"), "account or phone number not found");
  // An unknown account gets the same error number as a wrong phone, so the reply does not tell
  // which of the two was wrong.
  auto unknown = call("north", "mode=resetaccount&portal=north", "123", "555-0101");
  EXPECT_EQ(unknown.at("error"), 3);
  // Failed attempts leave the old password in force.
  call("north", "mode=authtest&account=100101", "100101", "sunflower");

  // The number is accepted without its hyphen, so punctuation does not count in the comparison.
  auto ok = call("north", "mode=resetaccount&portal=north", "100101", "5550101");
  EXPECT_EQ(ok.at("error"), 0);
  call("north", "mode=authtest&account=100101", "100101", "sunflower", 401);
  // A successful reset sets this fixed password.
  call("north", "mode=authtest&account=100101", "100101", "changeme");
}

TEST_F(DemoOperations, UnknownModesAndPortals) {
  auto r = call("north", "mode=nosuch&account=100101", "100101", "sunflower");
  EXPECT_EQ(r.at("error"), 99);
  EXPECT_EQ(r.at("message"), "unknown mode");
  // vend needs a submode; without one it is treated like an unknown mode.
  EXPECT_EQ(call("north", "mode=vend&account=100101", "100101", "sunflower").at("error"), 99);
  // An unknown portal is an HTTP error, unlike an unknown mode, which is reported in the body of a
  // 200.
  call("west", "mode=authtest&account=100101", "100101", "sunflower", 404);
}

TEST_F(DemoOperations, ScriptedRepliesGoFirst) {
  // The queued reply serves one request. The same request sent again then reaches the sample data
  // and succeeds.
  backend.script(R"([{"status":500,"body":"down"}])");
  EXPECT_EQ(backend.get("/north/vending2.php?mode=authtest", "100101", "sunflower").status, 500);
  EXPECT_EQ(backend.get("/north/vending2.php?mode=authtest", "100101", "sunflower").status, 200);
}

}  // namespace
