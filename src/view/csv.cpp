/*
 * Writes transactions and daily usage as CSV text for spreadsheets and builds the download's file
 * name. Both exports start with the byte order mark and a header row, then send each record
 * through csvRow, which passes every cell to csvCell for quoting. Without records the result is
 * the header alone.
 */
#include "view/csv.hpp"

#include <algorithm>
#include <cstdio>

#include "view/funcs.hpp"

namespace view {
namespace {

// Spreadsheets need the byte order mark to read the file as UTF-8 (names with accents).
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// fixed(12.5, 2) gives "12.50"; negative results keep their minus sign and still pass
// isPlainNumber.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "-5.00", "12", "0.125": a number the spreadsheet should read as one. A leading "+"
// is left to the formula rule.
bool isPlainNumber(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  std::size_t dot = s.find('.');
  std::string_view whole = s.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : s.substr(dot + 1);
  auto digits = [](std::string_view d) {
    return !d.empty() && std::ranges::all_of(d, [](char c) { return c >= '0' && c <= '9'; });
  };
  // Digits are required on both sides of a dot, so "5.", ".5", "-" and "1.2.3" are not plain
  // numbers.
  return digits(whole) && (dot == std::string_view::npos || digits(fraction));
}

}  // namespace

std::string csvCell(std::string_view text) {
  std::string cell;
  // The apostrophe makes a spreadsheet show the text instead of running it as a formula: "=A1"
  // becomes "'=A1" and "+5" becomes "'+5", while "-5.00" stays a number.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos &&
      !isPlainNumber(text))
    cell.push_back('\'');
  cell.append(text);
  // ";" and tab separate cells in some locales' spreadsheets.
  if (cell.find_first_of("\",;\t\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char c : cell) {
    // A quote inside a quoted cell is doubled: a"b is written as "a""b".
    if (c == '"') quoted.push_back('"');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string csvRow(std::initializer_list<std::string_view> cells) {
  std::string row;
  for (auto cell : cells) {
    if (!row.empty()) row.push_back(',');
    row += csvCell(cell);
  }
  // An empty first cell still makes a row.
  if (row.empty() && cells.size() == 1) row = "\"\"";
  row += "\r\n";
  return row;
}

std::string transactionsCSV(const std::optional<std::vector<backend::Transaction>>& ts) {
  std::string out(kByteOrderMark);
  out += csvRow({"Date", "Transaction", "Type", "Amount", "Units", "Unit", "Token"});
  if (!ts) return out;
  for (const auto& t : *ts) {
    // The values follow the order of the header row above; add or move a column in both.
    out += csvRow({t.Timestamp, std::to_string(t.Transaction), transactionTypeName(t.Type),
                   fixed(t.Amount, 2), fixed(t.Units, 2), t.Unit, formatSTS(t.STSToken)});
  }
  return out;
}

std::string usageCSV(const std::optional<std::vector<backend::UsageDay>>& days) {
  std::string out(kByteOrderMark);
  out += csvRow({"Date", "kWh"});
  if (!days) return out;
  // Sorts a copy, so the caller's records keep their order. Unlike sortByDate, the sort is stable:
  // days with equal time stamps stay as received.
  std::vector<backend::UsageDay> sorted = *days;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.Timestamp < b.Timestamp; });
  // Watt-hours to kilowatt-hours with every watt-hour kept.
  for (const auto& d : sorted) out += csvRow({d.Timestamp2, fixed(d.UsageDiff / 1000.0, 3)});
  return out;
}

// Replaces each byte of the account outside the listed characters with "_", so "12/34" becomes
// "12_34" and a two-byte "é" becomes "__". The other two parts are copied unchanged, so callers
// must pass text that already suits a file name.
std::string downloadName(std::string_view what, std::string_view account, std::string_view date) {
  std::string name(what);
  name += '-';
  for (char c : account) {
    bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    name.push_back(safe ? c : '_');
  }
  name += '-';
  name.append(date);
  name += ".csv";
  return name;
}

}  // namespace view
