// Calendar fields of an instant and the RFC 3339 form of a Time: shared by the
// printer, the escaper's JSON and the portal's date functions.
#pragma once

#include <cstdint>
#include <string>

#include "tmpl/value.hpp"

namespace tmpl {

// Proleptic Gregorian fields; years before 1 are 0, -1, ... as Go counts them.
struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// The fields of `seconds` after 1970-01-01 00:00:00, read without any zone.
CivilTime civilFromUnix(std::int64_t seconds);

// The fields of t as read in its own zone.
CivilTime civilOf(const Time& t);

// time.Time's RFC 3339 form with nanoseconds (trailing zeros dropped), unquoted.
void appendTimeRFC3339Nano(std::string& out, const Time& t);

}  // namespace tmpl
