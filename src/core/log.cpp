#include "core/log.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>

#include "core/log_format.hpp"
#include "tmpl/printf.hpp"
#include "tmpl/value.hpp"

namespace core {
namespace {

std::atomic<bool> debugOn{false};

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
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n <= 0) return;  // nowhere left to report a failing standard error
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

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
  if (line.back() != '\n') line.push_back('\n');
  writeLogLine(line);
}

void setDebugLogging(bool on) {
  debugOn.store(on, std::memory_order_relaxed);
}

bool debugLogging() {
  return debugOn.load(std::memory_order_relaxed);
}

void logHandler(std::string_view lvl, std::string_view msg) {
  std::string upper(lvl);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (upper == "DEBUG" && !debugLogging()) return;
  if (jsonLogging()) {
    writeLogLine(jsonLogLine(lvl, msg));
    return;
  }
  std::string text;
  text.reserve(upper.size() + msg.size() + 4);
  text.append("[").append(upper).append("] ").append(msg).append("\n");
  logLine(text);
}

std::string formatValue(std::string_view verb, const tmpl::Value& v) {
  std::array<tmpl::Value, 1> args{v};
  return tmpl::sprintf(verb, args);
}

std::string logSafe(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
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
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

void setLogSink(std::function<void(std::string_view line)> s) {
  std::lock_guard lock(logMutex());
  sink() = std::move(s);
}

}  // namespace core
