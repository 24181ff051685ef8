/*
 * Feeds JSON reply bodies to decodeAPIResponse and compares the record or the error with fixed
 * expectations. A call yields either a full record or an error that carries a text and a partial
 * record, so a member of the wrong type costs only itself, while text that is not JSON leaves the
 * record empty. The cases cover key matching, null, numeric ranges, broken UTF-8 and surrogates,
 * and the limit on list length. The wording expected for type errors follows Go's encoding/json
 * and is compared in full, so a changed word in the decoder fails here.
 */
#include "backend/decode.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using backend::APIResponse;
using backend::decodeAPIResponse;
using Decoded = std::expected<APIResponse, backend::DecodeError>;

// The decoded record, or on failure the members decoded around the one that failed.
const APIResponse& recordOf(const Decoded& d) {
  // The reference points into d, so the result must stay in a named variable for as long as the
  // record is used.
  return d ? *d : d.error().partial;
}

// Absent strings and numbers read as empty defaults, but the lists are optionals, so a caller can
// tell a list that was not sent from one that was sent empty.
TEST(DecodeTest, StatusAndErrorOnlyLeavesTheRestEmpty) {
  auto res = decodeAPIResponse(R"({"status":"ok","error":0})");
  ASSERT_TRUE(res);
  const APIResponse& r = *res;
  EXPECT_EQ(r.Status, "ok");
  // The member named error is ordinary reply data. Whether decoding itself worked is told by res
  // alone.
  EXPECT_EQ(r.Error, 0);
  EXPECT_EQ(r.Message, "");
  EXPECT_FALSE(r.Transactions.has_value());
  EXPECT_FALSE(r.UsageDay.has_value());
  EXPECT_FALSE(r.Readings.has_value());
  EXPECT_FALSE(r.UsageMTH.has_value());
}

TEST(DecodeTest, FullBalanceReplyFillsEveryKind) {
  // Several values sit at the edge of their type. -128 is the lowest int8, and 9223372036854775807
  // would round up to 9223372036854775808 if it passed through a double, so integers must be
  // parsed as integers. The unknown member somethingnew, nested list included, has to be skipped
  // without an error.
  auto res = decodeAPIResponse(R"({
    "status":"ok","error":0,"name":"Ann Lee","account":"1001","serialnumber":"SN-1",
    "unitwallet":12345.5,"estremdays":17,"wallet":25.75,"arrearsbalance":-3.5,
    "notifydays":-128,"lift5count":127,"emailnotify":true,"smsnotify":false,
    "recentarrearsid":9223372036854775807,"balancemny":1e300,"balanceowed":3.4e38,
    "transactions":[{"transaction":77,"amount":10.5,"units":3.25,"ststoken":"1234","created":"2024-01-02 03:04:05"}],
    "usageday":[{"timestamp":1700000000,"timestamp2":"2023-11-14","usagediff":1500}],
    "usagemth":[],
    "readings":[{"billingtimestamp":"2024-01-01 00:00:00","multiplier":1,"reading":100.5,"usage":7}],
    "somethingnew":{"nested":[1,2,3]}})");
  // The streamed part runs only when the assertion fails. That matters here, because error() may
  // not be called on a result that holds a value.
  ASSERT_TRUE(res) << res.error().text;
  const APIResponse& r = *res;
  EXPECT_EQ(r.Name, "Ann Lee");
  EXPECT_EQ(r.UnitWallet, 12345.5);
  EXPECT_EQ(r.ESTREMDays, 17);
  EXPECT_EQ(r.Wallet, 25.75f);
  EXPECT_EQ(r.ArrearsBalance, -3.5);
  EXPECT_EQ(r.NotifyDays, -128);
  EXPECT_EQ(r.Lift5Count, 127);
  EXPECT_TRUE(r.EmailNotify);
  EXPECT_EQ(r.RecentArrearsID, INT64_MAX);
  EXPECT_EQ(r.BalanceMNY, 1e300);
  // 3.4e38 has no exact float form, so the f suffix is needed; the double literal would compare
  // unequal to the stored float.
  EXPECT_EQ(r.BalanceOwed, 3.4e38f);
  // ASSERT leaves the test on failure, which keeps the indexing below away from an absent or empty
  // list.
  ASSERT_TRUE(r.Transactions && r.Transactions->size() == 1);
  EXPECT_EQ((*r.Transactions)[0].Transaction, 77);
  EXPECT_EQ((*r.Transactions)[0].Amount, 10.5f);
  EXPECT_EQ((*r.Transactions)[0].STSToken, "1234");
  ASSERT_TRUE(r.UsageDay && r.UsageDay->size() == 1);
  EXPECT_EQ((*r.UsageDay)[0].Timestamp, 1700000000);
  EXPECT_EQ((*r.UsageDay)[0].UsageDiff, 1500);
  ASSERT_TRUE(r.UsageMTH.has_value());  // present but empty is not absent
  EXPECT_TRUE(r.UsageMTH->empty());
  ASSERT_TRUE(r.Readings && r.Readings->size() == 1);
  EXPECT_EQ((*r.Readings)[0].BillingTimeStamp, "2024-01-01 00:00:00");
  EXPECT_EQ((*r.Readings)[0].Reading, 100.5);
}

// An exact spelling gets no precedence over a later variant: {"status":"b","STATUS":"a"} gives a,
// because each matching member overwrites the one before it.
TEST(DecodeTest, KeysMatchExactlyFirstThenIgnoringCase) {
  struct Case {
    const char* body;
    const char* status;
  } cases[] = {
      {R"({"Status":"caps"})", "caps"},
      {R"({"STATUS":"upper"})", "upper"},
      {R"({"Status":"a","status":"b"})", "b"},  // in document order, the last one wins
      {R"({"status":"b","STATUS":"a"})", "a"},
      {R"({"status":null})", ""},               // null leaves the field alone
      {R"({"status":"x","stätus":"y"})", "x"},  // no Unicode folding
  };
  for (const auto& c : cases) {
    auto res = decodeAPIResponse(c.body);
    // A failed ASSERT ends the whole test, so the cases after it do not run; the streamed body
    // tells which one stopped it.
    ASSERT_TRUE(res) << c.body;
    EXPECT_EQ(res->Status, c.status) << c.body;
  }
}

// Wrong types and out-of-range numbers: the first error is reported, naming the member,
// and every other member is still decoded.
TEST(DecodeTest, TypeAndRangeErrorsKeepTheOtherMembers) {
  struct Case {
    const char* body;
    // The complete expected text. Numbers appear as parsed, not as written: 2.0 is refused for an
    // integer and shown as 2, 1e39 is shown as 1e+39, and 1e400, too large for a double, as inf.
    const char* error;
    // Looks at the partial record; nullptr where the text alone matters.
    std::function<void(const APIResponse&)> check;
  } cases[] = {
      {R"({"status":"ok","error":"3","message":"after"})",
       "json: cannot unmarshal string into Go struct field APIResponse.error of type int16",
       [](const APIResponse& r) {
         // Status stands before the failing member and message after it, so together they show
         // that decoding neither drops earlier members nor stops at the error.
         EXPECT_EQ(r.Status, "ok");
         EXPECT_EQ(r.Error, 0);
         EXPECT_EQ(r.Message, "after");
       }},
      {R"({"error":1.5,"status":"x"})",
       "json: cannot unmarshal number 1.5 into Go struct field APIResponse.error of type int16",
       [](const APIResponse& r) { EXPECT_EQ(r.Status, "x"); }},
      {R"({"error":2.0})",
       "json: cannot unmarshal number 2 into Go struct field APIResponse.error of type int16",
       [](const APIResponse& r) { EXPECT_EQ(r.Error, 0); }},
      {R"({"error":32768,"estremdays":-32768})",
       "json: cannot unmarshal number 32768 into Go struct field APIResponse.error of type int16",
       [](const APIResponse& r) { EXPECT_EQ(r.ESTREMDays, -32768); }},
      {R"({"notifydays":128})",
       "json: cannot unmarshal number 128 into Go struct field APIResponse.notifydays of type int8",
       nullptr},
      {R"({"transaction":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into Go struct field "
       "APIResponse.transaction of type int64",
       nullptr},
      {R"({"amount":1e39,"wallet":-3.5e38,"adumny":1})",
       "json: cannot unmarshal number 1e+39 into Go struct field APIResponse.amount of type "
       "float32",
       [](const APIResponse& r) {
         EXPECT_EQ(r.Amount, 0.0f);
         // -3.5e38 is beyond float as well, whose limit is about 3.4028e38. The field stays 0, but
         // the text names only amount, the first failure.
         EXPECT_EQ(r.Wallet, 0.0f);
         EXPECT_EQ(r.ADUMNY, 1.0f);
       }},
      {R"({"balancemny":1e400,"balancewh":18446744073709551616})",
       "json: cannot unmarshal number inf into Go struct field APIResponse.balancemny of type "
       "float64",
       [](const APIResponse& r) { EXPECT_EQ(r.BalanceWH, 18446744073709551616.0); }},
      {R"({"emailnotify":1,"smsnotify":true})",
       "json: cannot unmarshal number into Go struct field APIResponse.emailnotify of type bool",
       [](const APIResponse& r) { EXPECT_TRUE(r.SMSNotify); }},
      {R"({"account":1001,"name":{},"locname":[1]})",
       "json: cannot unmarshal number into Go struct field APIResponse.account of type string",
       nullptr},
      {R"({"transactions":{},"com":"c"})",
       "json: cannot unmarshal object into Go struct field APIResponse.transactions of type "
       "[]Transaction",
       [](const APIResponse& r) {
         EXPECT_FALSE(r.Transactions.has_value());
         EXPECT_EQ(r.Com, "c");
       }},
      {R"({"transactions":[1,{"transaction":5}]})",
       "json: cannot unmarshal number into Go struct field APIResponse.transactions of type "
       "Transaction",
       [](const APIResponse& r) {
         // The bad element 1 keeps its slot: the list has two records and the good one stays at
         // index 1. A failed ASSERT here returns from the lambda only, so the loop goes on.
         ASSERT_TRUE(r.Transactions && r.Transactions->size() == 2);
         EXPECT_EQ((*r.Transactions)[1].Transaction, 5);
       }},
      {R"({"transactions":[{"amount":"x","type":"vend"},{"amount":2}],"com":"after"})",
       "json: cannot unmarshal string into Go struct field Transaction.transactions.amount of type "
       "float32",
       [](const APIResponse& r) {
         // For a nested failure the text gives the inner type first and then the path from the
         // top, hence Transaction.transactions.amount.
         ASSERT_TRUE(r.Transactions && r.Transactions->size() == 2);
         // The type member follows the bad amount inside the same record, so a failure does not
         // end that record either.
         EXPECT_EQ((*r.Transactions)[0].Type, "vend");
         EXPECT_EQ((*r.Transactions)[1].Amount, 2.0f);
         EXPECT_EQ(r.Com, "after");
       }},
      {R"({"readings":[{"multiplier":1.5}]})",
       "json: cannot unmarshal number 1.5 into Go struct field Reading.readings.multiplier of type "
       "int64",
       nullptr},
      {R"([])", "json: cannot unmarshal array into Go value of type APIResponse", nullptr},
      {R"("ok")", "json: cannot unmarshal string into Go value of type APIResponse", nullptr},
  };
  for (const auto& c : cases) {
    auto res = decodeAPIResponse(c.body);
    ASSERT_FALSE(res) << c.body;
    EXPECT_EQ(res.error().text, c.error) << c.body;
    if (c.check) c.check(recordOf(res));
  }
}

TEST(DecodeTest, NullsAndNullElements) {
  auto res =
      decodeAPIResponse(R"({"transactions":null,"readings":[null],"error":null,"wallet":null})");
  ASSERT_TRUE(res);
  const APIResponse& r = *res;
  EXPECT_FALSE(r.Transactions.has_value());
  ASSERT_TRUE(r.Readings && r.Readings->size() == 1);  // a null element is a zero record
  EXPECT_EQ((*r.Readings)[0].Reading, 0);
  // A bare null is accepted as a whole reply, whereas [] and "ok" are refused with a type error in
  // the test above.
  EXPECT_TRUE(decodeAPIResponse("null"));

  // A later null for the same field (another spelling of its key) leaves it as it was.
  auto decodedAgain = decodeAPIResponse(
      R"({"status":"ok","Status":null,"error":4,"ERROR":null,
          "usageday":[{"timestamp":1}],"UsageDay":null})");
  ASSERT_TRUE(decodedAgain);
  const APIResponse& again = *decodedAgain;
  EXPECT_EQ(again.Status, "ok");
  EXPECT_EQ(again.Error, 4);
  ASSERT_TRUE(again.UsageDay.has_value());
  EXPECT_EQ(again.UsageDay->size(), 1u);
}

TEST(DecodeTest, TextThatIsNotJSONIsAnErrorWithAnEmptyRecord) {
  for (const char* body : {"", "<html>502 Bad Gateway</html>", R"({"status":"ok")",
                           R"({"status":"ok"} trailing)", R"({"status":"ok",})"}) {
    auto res = decodeAPIResponse(body);
    ASSERT_FALSE(res) << body;
    EXPECT_FALSE(res.error().text.empty());
    // In the last three bodies the status member is complete before the syntax breaks, yet nothing
    // of it may remain. This is the difference from a type error, which keeps the other members.
    EXPECT_EQ(recordOf(res).Status, "") << body;
  }
}

TEST(DecodeTest, InvalidUTF8BecomesReplacementCharacters) {
  // \xE9 is not valid UTF-8 before a space and becomes one U+FFFD (EF BF BD), while the valid pair
  // C3 BC passes through. ED A0 80 would encode the surrogate U+D800, which UTF-8 forbids, and is
  // replaced byte by byte, giving three.
  auto res = decodeAPIResponse("{\"name\":\"Jos\xE9 M\xC3\xBCller \xED\xA0\x80!\"}");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Name, "Jos\xEF\xBF\xBD M\xC3\xBCller \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!");
}

// A \u escape of a lone surrogate is valid JSON and reads as U+FFFD; a pair is one
// character; the same letters outside an escape are left alone.
TEST(DecodeTest, LoneSurrogateEscapesBecomeReplacementCharacters) {
  auto res =
      decodeAPIResponse(R"({"name":"a\ud800b\uDC00c\ud83d\ude00d\ud83d\u0041","com":"\\ud800",)"
                        R"("message":"\"\ud800"})");
  ASSERT_TRUE(res) << res.error().text;
  const APIResponse& r = *res;
  // Split into pieces because b, c, d and A are hex digits: written together, \xBDb would be read
  // as a single escape.
  EXPECT_EQ(r.Name,
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD"
            "c\xF0\x9F\x98\x80"
            "d\xEF\xBF\xBD"
            "A");
  EXPECT_EQ(r.Com, "\\ud800");
  EXPECT_EQ(r.Message, "\"\xEF\xBF\xBD");
}

}  // namespace

namespace {

// Past the bound a list is refused whole; the members around it are still decoded.
TEST(DecodeTest, ListsLongerThanTheBoundAreRefused) {
  // The lists hold two and three records, so a limit of 2 lets usageday through and refuses
  // readings, and a limit of 3 admits both.
  const std::string body =
      R"({"status":"ok","usageday":[{"usagediff":1},{"usagediff":2}],)"
      R"("readings":[{"reading":1},{"reading":2},{"reading":3}],"name":"x"})";
  auto within = backend::decodeAPIResponse(body, 3);
  ASSERT_TRUE(within);
  ASSERT_TRUE(within->Readings);
  EXPECT_EQ(within->Readings->size(), 3u);
  EXPECT_TRUE(backend::decodeAPIResponse(body, 0)) << "0: no limit";

  auto res = backend::decodeAPIResponse(body, 2);
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text, "json: list readings holds 3 records, more than the limit of 2");
  const backend::APIResponse& over = res.error().partial;
  // The refused list is absent rather than cut to its first two records, so a shortened list
  // cannot pass for a whole one.
  EXPECT_FALSE(over.Readings);
  ASSERT_TRUE(over.UsageDay);
  EXPECT_EQ(over.UsageDay->size(), 2u);
  EXPECT_EQ(over.Status, "ok");
  EXPECT_EQ(over.Name, "x");
}

}  // namespace
