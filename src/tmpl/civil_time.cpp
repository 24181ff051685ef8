/*
 * Turns seconds since 1970 into calendar fields by integer arithmetic alone, and builds the RFC
 * 3339 text from them. A Time's offset is added to its seconds first, so the fields read as local
 * time in its own zone.
 */
#include "tmpl/civil_time.hpp"

#include <cstdio>

namespace tmpl {

CivilTime civilFromUnix(std::int64_t seconds) {
  // Division rounds toward zero, so a negative remainder takes off one more day: -1 gives day -1
  // and 86399 seconds, 23:59:59.
  std::int64_t days = seconds / 86400 - (seconds % 86400 < 0 ? 1 : 0);
  std::int64_t secs = seconds - days * 86400;
  // Civil from days (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  auto day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  auto month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // The computed years start in March, so January and February belong to the next one.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0),
          month,
          day,
          static_cast<int>(secs / 3600),
          static_cast<int>(secs / 60 % 60),
          static_cast<int>(secs % 60)};
}

CivilTime civilOf(const Time& t) {
  return civilFromUnix(t.unixSeconds + t.offsetSeconds);
}

void appendTimeRFC3339Nano(std::string& out, const Time& t) {
  CivilTime c = civilOf(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(c.year),
                c.month, c.day, c.hour, c.minute, c.second);
  out += buf;
  if (t.nanos != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", t.nanos);
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = t.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is already kept, so -16200 gives "-04:30".
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
}

}  // namespace tmpl
