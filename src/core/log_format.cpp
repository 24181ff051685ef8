/*
 * Builds JSON log lines and keeps, per thread, a pointer to the request they belong to.
 * jsonLogLine joins time, level, message, the current request's fields and the caller's extra
 * ones, in that order; logEvent passes the result to writeLogLine. RequestLogScope points the
 * thread at its own fields and puts the former pointer back when it ends, so nested scopes must
 * end in reverse order. The fiber scheduler uses exchangeCurrentRequest to swap that pointer when
 * it switches fibers.
 */
#include "core/log_format.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

namespace core {
namespace {

std::atomic<bool> jsonOn{false};
// Does not own what it points to; null means lines carry no request fields.
thread_local RequestLogFields* current = nullptr;

// A JSON string; bytes that are not UTF-8 become U+FFFD, so every line parses.
void appendString(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // Length by lead byte. Continuation bytes and 0xc0 and 0xc1, which could only start overlong
    // forms, give 0.
    std::size_t n = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c <= 0xdf ? 2 : 0;
    // Bytes from 0xf5 fail the four-byte test but then match the three-byte one, so they are set
    // back to 0 here.
    if (c >= 0xf5) n = 0;
    // The length check comes first, so the reads of s[i + k] below stay inside the string.
    bool valid = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; valid && k < n; ++k)
      valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
    if (valid && n == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      valid = !(c == 0xe0 && c1 < 0xa0) && !(c == 0xed && c1 >= 0xa0);  // overlong, surrogate
    }
    if (valid && n == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      // After 0xf0 a second byte below 0x90 is overlong; after 0xf4 one from 0x90 up goes beyond
      // U+10FFFF.
      valid = !(c == 0xf0 && c1 < 0x90) && !(c == 0xf4 && c1 >= 0x90);
    }
    if (!valid) {
      // One replacement per bad byte: E2 82 at the end of the text yields two.
      out += "\\ufffd";
      ++i;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

void appendField(std::string& out, std::string_view name, const LogValue& v) {
  // The comma comes first, so the object must already hold a member; jsonLogLine opens it with the
  // time.
  out.push_back(',');
  appendString(out, name);
  out.push_back(':');
  if (const auto* s = std::get_if<std::string>(&v)) {
    appendString(out, *s);
  } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
    out += std::to_string(*i);
  } else {
    char buf[32];
    // to_chars ignores the locale, so the decimal sign stays a dot: 12.5 is written as 12.500.
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, std::get<double>(v),
                                 std::chars_format::fixed, 3);
    out.append(buf, ec == std::errc() ? p : buf);
  }
}

// 2024-05-01T12:00:00.123+02:00, in local time.
std::string rfc3339Now() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000;
  std::tm local{};
  localtime_r(&t, &local);
  char date[32], zone[8];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  std::strftime(zone, sizeof zone, "%z", &local);  // +0200
  char buf[64];
  // strftime gives the zone without a colon, so it is cut in two: "+0200" becomes "+02" and "00".
  std::snprintf(buf, sizeof buf, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms), zone, zone + 3);
  return buf;
}

}  // namespace

void setLogFormat(LogFormat format) {
  jsonOn.store(format == LogFormat::Json, std::memory_order_relaxed);
}

bool jsonLogging() {
  return jsonOn.load(std::memory_order_relaxed);
}

RequestLogScope::RequestLogScope(RequestLogFields fields)
    : previous_(current), fields_(std::move(fields)) {
  // The pointer leads into this object, which is therefore neither copied nor moved while it is
  // current.
  current = &fields_;
}

RequestLogScope::~RequestLogScope() {
  current = previous_;
}

// Calls come in pairs: the pointer returned by the first is handed back in the second, as the
// fiber pool's resume does around a fiber's run.
RequestLogFields* exchangeCurrentRequest(RequestLogFields* fields) {
  RequestLogFields* was = current;
  current = fields;
  return was;
}

const RequestLogFields* currentRequest() {
  return current;
}

void setRequestPortal(std::string_view portal) {
  // An empty portal leaves an earlier value in place, and outside a request the call does nothing.
  if (current && !portal.empty()) current->portal = std::string(portal);
}

std::string newRequestId() {
  // Each thread has its own generator, so drawing an id needs no lock.
  thread_local std::mt19937_64 random{std::random_device{}()};
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(random()));
  return buf;
}

// Line breaks at the end of msg are dropped, since the line gets its own after the closing brace;
// those inside are escaped by appendString.
std::string jsonLogLine(std::string_view lvl, std::string_view msg,
                        const std::vector<std::pair<std::string, LogValue>>& fields) {
  std::string level(lvl.empty() ? "error" : lvl);
  for (char& c : level) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  while (!msg.empty() && msg.back() == '\n') msg.remove_suffix(1);
  std::string out = "{\"time\":";
  appendString(out, rfc3339Now());
  appendField(out, "level", level);
  appendField(out, "msg", std::string(msg));
  if (const auto* r = current) {
    appendField(out, "request_id", r->id);
    appendField(out, "method", r->method);
    appendField(out, "path", r->path);
    appendField(out, "route", r->route);
    appendField(out, "portal", r->portal);
    appendField(out, "remote", r->remote);
  }
  for (const auto& [name, value] : fields) appendField(out, name, value);
  out += "}\n";
  return out;
}

void logEvent(std::string_view lvl, std::string_view msg,
              const std::vector<std::pair<std::string, LogValue>>& fields) {
  if (!jsonLogging()) return;
  writeLogLine(jsonLogLine(lvl, msg, fields));
}

}  // namespace core
