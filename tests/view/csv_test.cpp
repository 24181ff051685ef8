// Spreadsheet downloads: whole bodies for fixture replies.
#include <gtest/gtest.h>

#include <string>

#include "view/csv.hpp"

namespace {

// The three bytes are UTF-8's byte order mark, which tells a spreadsheet how to read letters such
// as ë. It is expected once, at the start of a body, and not in single cells.
const std::string kBOM = "\xEF\xBB\xBF";

// Two changes can meet in one cell: an apostrophe before a text that could start a formula, and
// quotes round a text holding a separator, quote or line break, with inner quotes doubled. The
// apostrophe ends up inside the quotes, as in -1;=2, which needs both.
TEST(Csv, CellsAreQuotedAndNeverRunAsFormulas) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"Zoë Ångström", "Zoë Ångström"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"=1+2", "'=1+2"},
      {"+1", "'+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "\"'\t=1\""},
      {"\r=1", "\"'\r=1\""},
      {"a=1", "a=1"},
      {"'quoted", "'quoted"},
      // Spreadsheets that split on ";" or tab must not start a new cell inside one.
      {"a;=1+2", "\"a;=1+2\""},
      {"a\t=1", "\"a\t=1\""},
      {"a\"b", "\"a\"\"b\""},
      // Plain numbers stay numbers, negative ones included; anything else after a sign
      // keeps its protection.
      {"-2", "-2"},
      {"-5.00", "-5.00"},
      {"-0.125", "-0.125"},
      {"12", "12"},
      {"+1", "'+1"},
      {"-", "'-"},
      {"-.5", "'-.5"},
      {"-5.", "'-5."},
      {"-5.0.0", "'-5.0.0"},
      {"-1e3", "'-1e3"},
      {"-2+A1", "'-2+A1"},
      {"-1;=2", "\"'-1;=2\""},
  };
  for (const auto& c : cases) EXPECT_EQ(view::csvCell(c.in), c.out) << c.in;
}

TEST(Csv, TransactionsBodyWhole) {
  std::vector<backend::Transaction> ts(3);
  ts[0].Timestamp = "2026-12-01 09:30:00";
  ts[0].Transaction = 1042;
  ts[0].Type = "CC";
  ts[0].Amount = 25;
  ts[0].Units = 12.5;
  ts[0].Unit = "kWh";
  ts[0].STSToken = "12345678901234567890";
  ts[1].Timestamp = "2026-11-20 18:00:00";
  ts[1].Transaction = 1001;
  ts[1].Type = "PC";
  // The float nearest to 10.005 is about 10.0050001, just above the half cent, so two decimals
  // give 10.01.
  ts[1].Amount = 10.005f;
  ts[1].Units = 5;
  ts[1].Unit = "kWh";
  ts[1].STSToken = "00001111222233334444";
  ts[2].Timestamp = "2026-11-01 00:00:00";
  ts[2].Transaction = 7;
  ts[2].Type = "=cmd|' /C calc'!A0";  // a backend text that tries to be a formula
  ts[2].Amount = -3.5;
  // The comma puts this field in quotes. Units and STSToken are left unset, so the row shows 0.00
  // and ends in an empty field.
  ts[2].Unit = "kWh, net";
  EXPECT_EQ(view::transactionsCSV(ts),
            kBOM +
                "Date,Transaction,Type,Amount,Units,Unit,Token\r\n"
                "2026-12-01 09:30:00,1042,Card payment,25.00,12.50,kWh,1234 5678 9012 3456 7890\r\n"
                "2026-11-20 18:00:00,1001,Voucher,10.01,5.00,kWh,0000 1111 2222 3333 4444\r\n"
                "2026-11-01 00:00:00,7,'=cmd|' /C calc'!A0,-3.50,0.00,\"kWh, net\",\r\n");
}

TEST(Csv, EmptyAndAbsentListsGiveTheHeaderAlone) {
  std::string header = kBOM + "Date,Transaction,Type,Amount,Units,Unit,Token\r\n";
  // An absent list and an empty one must give the same body, with the columns still named.
  EXPECT_EQ(view::transactionsCSV(std::nullopt), header);
  EXPECT_EQ(view::transactionsCSV(std::vector<backend::Transaction>{}), header);
  EXPECT_EQ(view::usageCSV(std::nullopt), kBOM + "Date,kWh\r\n");
  EXPECT_EQ(view::usageCSV(std::vector<backend::UsageDay>{}), kBOM + "Date,kWh\r\n");
}

// The rows go in as 3, 1 and 2 January and must come out sorted. Three decimals keep single
// watt-hours: 1234 becomes 1.234.
TEST(Csv, UsageBodyIsOldestFirstInKilowattHours) {
  std::vector<backend::UsageDay> days = {
      {300, "2024-01-03", "", 3000},
      {100, "2024-01-01", "", 1234},
      {200, "2024-01-02", "", 0},
  };
  EXPECT_EQ(view::usageCSV(days), kBOM +
                                      "Date,kWh\r\n"
                                      "2024-01-01,1.234\r\n"
                                      "2024-01-02,0.000\r\n"
                                      "2024-01-03,3.000\r\n");
}

TEST(Csv, DownloadNamesHoldOnlySafeCharacters) {
  EXPECT_EQ(view::downloadName("usage", "1001", "2026-12-16"), "usage-1001-2026-12-16.csv");
  EXPECT_EQ(view::downloadName("transactions", "A-7.x_2", "2026-12-16"),
            "transactions-A-7.x_2-2026-12-16.csv");
  // Each refused character becomes one underscore and runs are not merged, so CR LF gives two. The
  // dots stay, but the slashes round them go.
  EXPECT_EQ(view::downloadName("usage", "a\"b;c/../d\r\nX: y", "2026-12-16"),
            "usage-a_b_c_.._d__X__y-2026-12-16.csv");
}

}  // namespace
