/*
 * Checks the conversion of Unix seconds to calendar fields and to RFC 3339 text, at the epoch, on
 * a leap day, around years 0, 1 and 9999, and with zone offsets.
 */
#include "tmpl/civil_time.hpp"

#include <gtest/gtest.h>

namespace {

// The offset moves only the displayed time, not the instant: second -1 with offset 19800 shows as
// 05:29:59+05:30.
tmpl::Time at(std::int64_t unixSeconds, std::int32_t nanos = 0, std::int32_t offset = 0) {
  tmpl::Time t;
  t.unixSeconds = unixSeconds;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

// RFC 3339 texts as Go's time.Time.MarshalText writes them.
TEST(CivilTime, RFC3339NanoAcrossEpochsLeapDaysAndZones) {
  struct Case {
    tmpl::Time t;
    const char* want;
  } cases[] = {
      {tmpl::Time{}, "0001-01-01T00:00:00Z"},
      {at(0), "1970-01-01T00:00:00Z"},
      {at(951782400), "2000-02-29T00:00:00Z"},
      {at(-1, 5, 19800), "1970-01-01T05:29:59.000000005+05:30"},
      {at(1551967509, 120000000, -18000), "2019-03-07T09:05:09.12-05:00"},
      {at(253402300799, 999999999), "9999-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    tmpl::appendTimeRFC3339Nano(out, c.t);
    EXPECT_EQ(out, c.want);
  }
}

// -86400 - 3661 is one day, one hour, one minute and one second before the epoch.
TEST(CivilTime, FieldsBeforeTheEpochCountBackwards) {
  tmpl::CivilTime c = tmpl::civilFromUnix(-86400 - 3661);  // 1969-12-30 22:58:59
  EXPECT_EQ(c.year, 1969);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 30);
  EXPECT_EQ(c.hour, 22);
  EXPECT_EQ(c.minute, 58);
  EXPECT_EQ(c.second, 59);
  EXPECT_EQ(tmpl::civilFromUnix(-62135596800 - 86400).year, 0);  // the day before 0001-01-01
}

}  // namespace
