#include "core/log.hpp"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <ctime>
#include <mutex>

#include "util/hex.hpp"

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

void logLine(std::string_view text) {
  std::string line = timePrefix();
  line.append(text);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(logMutex());
  if (sink()) {
    sink()(line);
    return;
  }
  writeAll(line);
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
  std::string text;
  text.reserve(upper.size() + msg.size() + 4);
  text.append("[").append(upper).append("] ").append(msg).append("\n");
  logLine(text);
}

std::string logSafe(std::string_view text) {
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
          util::appendHex(out, c);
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
