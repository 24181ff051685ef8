/*
 * Turns messages into whole lines and writes them to standard error, or to the sink while one is
 * set. Both logLine and logHandler end in writeLogLine, which holds one mutex for the entire line
 * so that threads cannot mix their output. In JSON mode the line comes from jsonLogLine, which
 * puts in its own time; otherwise logLine adds the prefix. logSafe stands apart: the writers do
 * not call it, so a caller must pass foreign text through it before building the message.
 */
#include "core/log.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/log_format.hpp"
#include "util/hex.hpp"

namespace core {
namespace {

std::atomic<bool> debugOn{false};

// Built on first use, so a line logged during another file's static initialisation already finds
// the mutex.
std::mutex& logMutex() {
  static std::mutex mu;
  return mu;
}

std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> s;
  return s;
}

std::string timePrefix() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void writeAll(std::string_view s) {
  while (!s.empty()) {
    // write may take fewer bytes than it was given; the loop then sends the remainder.
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;  // nowhere left to report a failing standard error
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

// The sink runs with the mutex held, so it must not log or call setLogSink itself: the mutex is
// not recursive.
void writeLogLine(std::string_view line) {
  std::lock_guard lock(logMutex());
  if (sink()) {
    sink()(line);
    return;
  }
  writeAll(line);
}

void logLine(std::string_view text) {
  if (jsonLogging()) {
    writeLogLine(jsonLogLine("", text));
    return;
  }
  std::string line = timePrefix();
  line.append(text);
  // The prefix is already in the line, so back() has a character to read even when text is empty.
  if (line.back() != '\n') line.push_back('\n');
  writeLogLine(line);
}

void setDebugLogging(bool on) {
  // Relaxed order is enough because the flag guards no other data.
  debugOn.store(on, std::memory_order_relaxed);
}

bool debugLogging() {
  return debugOn.load(std::memory_order_relaxed);
}

void logHandler(std::string_view lvl, std::string_view msg) {
  std::string upper(lvl);
  // toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "DEBUG" && !debugLogging()) return;
  if (jsonLogging()) {
    writeLogLine(jsonLogLine(lvl, msg));
    return;
  }
  std::string text;
  // The 4 covers the two brackets, the space and the line break.
  text.reserve(upper.size() + msg.size() + 4);
  text.append("[").append(upper).append("] ").append(msg).append("\n");
  logLine(text);
}

namespace {

// The code point of the well-formed UTF-8 sequence at the start of s and its length,
// or a length of 0.
std::pair<char32_t, std::size_t> decodeUtf8(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 0;
  if (len == 0 || c > 0xf4 || s.size() < len) return {0, 0};
  // The mask keeps the lead byte's payload. For E2 82 AC, len is 3 and the mask 0x0f, leaving 2;
  // the two following bytes add six bits each, giving 0x20ac.
  char32_t cp = c & (0x7f >> len);
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xc0) != 0x80) return {0, 0};
    cp = cp << 6 | (b(i) & 0x3f);
  }
  // Smallest code point that needs each length, indexed by len. C0 AF decodes to 0x2f, below 0x80,
  // and is refused as overlong.
  static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
  return {cp, len};
}

// C1 controls (a terminal may read U+009B as an escape sequence's start) and the marks
// that reorder text, so a path cannot make its log line read as something else.
bool escapedCodePoint(char32_t cp) {
  return (cp >= 0x80 && cp <= 0x9f) || cp == 0x061c || cp == 0x200e || cp == 0x200f ||
         (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string logSafe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hexByte = [&](unsigned char c) {
    out += "\\x";
    util::appendHex(out, c);
  };
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      auto [cp, len] = decodeUtf8(text.substr(i));
      if (len == 0) {
        // A byte outside UTF-8: a C1 control to a terminal reading Latin-1.
        if (c <= 0x9f) {
          hexByte(c);
        } else {
          out.push_back(static_cast<char>(c));
        }
        // Only the bad byte is skipped, so a valid sequence right after it is still recognised.
        ++i;
      } else if (escapedCodePoint(cp)) {
        out += "\\u";
        // Two bytes suffice, as the code points escapedCodePoint picks are all below 0x10000:
        // U+202E splits into 0x20 and 0x2e.
        util::appendHex(out, static_cast<unsigned char>(cp >> 8));
        util::appendHex(out, static_cast<unsigned char>(cp & 0xff));
        i += len;
      } else {
        out.append(text.substr(i, len));
        i += len;
      }
      continue;
    }
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          hexByte(c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  return out;
}

void setLogSink(std::function<void(std::string_view line)> s) {
  // Waits for a line being written, so the sink is not replaced during its own call. An empty
  // function brings standard error back.
  std::lock_guard lock(logMutex());
  sink() = std::move(s);
}

}  // namespace core
