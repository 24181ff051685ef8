// The template functions, callable directly (the table in render.hpp wraps them).
#pragma once

#include <string>
#include <string_view>

#include "tmpl/value.hpp"

namespace view {

// "2006-01-02 15:04" of a time value (its own zone), of 64/32-bit and plain integers as
// Unix seconds (local zone), of "2006-01-02 15:04:05[.fraction]" text as written (UTC),
// "0001-01-01 00:00" for other text, the current local time for every other kind.
std::string formatDate(const tmpl::Value& date);
double convertWatts(double watt);
std::string formatSTS(std::string_view t);
std::string loginBlocksClass(bool pcBlock, bool qpBlock);
std::string overviewBlocksClass(bool pcBlock);

// A transaction type in the customer's words: "CC" is "Card payment", "PC" is "Voucher",
// any other type as the backend sends it. Themes may name them otherwise (the
// "transactionType" block of the base template).
std::string transactionTypeName(std::string_view type);

// Registers the language functions (t, tn, lang, languages, money, number).
void addLanguageFuncs(tmpl::FuncMap& funcMap);

}  // namespace view
