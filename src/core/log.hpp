// One process-wide logger to standard error. Each line is written whole, with the
// local "YYYY/MM/DD HH:MM:SS " prefix.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace core {

// Writes text as a log line (a line break is added only when missing).
void logLine(std::string_view text);

// "[LEVEL] msg"; debug lines (any case) are dropped unless debug logging is on.
void logHandler(std::string_view lvl, std::string_view msg);

// The log's one setting, the configuration's Debug: set by main before serving (and by
// tests); the log is the process's single output, so its level is the process's too.
void setDebugLogging(bool on);
bool debugLogging();

// Text that comes from a request (path, User-Agent, form values) goes through this
// before it is logged, so that a request cannot forge or split log lines.
std::string logSafe(std::string_view text);

// Tests capture the log: every whole line (prefix included) goes to the sink instead
// of standard error while it is set. Not for use while serving.
void setLogSink(std::function<void(std::string_view line)> sink);

}  // namespace core
