// Downloads for spreadsheets: RFC 4180 text whose cells can never run as formulas.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/records.hpp"

namespace view {

// One cell: a text that a spreadsheet would read as a formula (first character "=",
// "+", "-", "@", tab or carriage return) gets a leading "'", unless it is a plain number
// ("-5.00"); a cell holding a quote, comma, semicolon, tab, CR or LF is quoted, its
// quotes doubled.
std::string csvCell(std::string_view text);

// Cells joined by commas, ended by CRLF.
std::string csvRow(std::initializer_list<std::string_view> cells);

// The transactions as the history page lists them, in the reply's order, under a
// header row. Money and units are plain numbers with two decimals; the token is grouped
// as the pages print it, so that a spreadsheet keeps it as text with every digit.
std::string transactionsCSV(const std::optional<std::vector<backend::Transaction>>& ts);

// Daily usage, oldest day first, in kilowatt-hours, under a header row.
std::string usageCSV(const std::optional<std::vector<backend::UsageDay>>& days);

// "<what>-<account>-<date>.csv"; characters of the account outside [A-Za-z0-9._-]
// become "_", so the name is safe in a Content-Disposition header and on every disk.
std::string downloadName(std::string_view what, std::string_view account, std::string_view date);

}  // namespace view
