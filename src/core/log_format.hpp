// The log's second format and the request each line belongs to. With LogFormat "json"
// every line is one JSON object: time (RFC 3339 with zone), level, msg, and on the lines
// of a request its request_id, method, path, route, portal and remote. The text format
// stays as it always was; events (completion and backend call lines) exist only in JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace core {

enum class LogFormat { Text, Json };
void setLogFormat(LogFormat format);
bool jsonLogging();

// What the lines of the request this thread serves carry. A request runs on one fiber
// from start to end, backend calls included; the fiber scheduler swaps the request in
// and out with its fiber (exchangeCurrentRequest).
struct RequestLogFields {
  std::string id = {};
  std::string method = {};
  std::string path = {};
  std::string route = {};
  std::string portal = {};
  std::string remote = {};
};

class RequestLogScope {
 public:
  explicit RequestLogScope(RequestLogFields fields);
  ~RequestLogScope();
  RequestLogScope(const RequestLogScope&) = delete;
  RequestLogScope& operator=(const RequestLogScope&) = delete;

 private:
  RequestLogFields* previous_;
  RequestLogFields fields_;
};

// Makes `fields` the request of this thread's lines; returns the one before.
RequestLogFields* exchangeCurrentRequest(RequestLogFields* fields);
// The request served now on this thread, or nothing.
const RequestLogFields* currentRequest();
// The portal key once a handler knows it (the customer's, the form's).
void setRequestPortal(std::string_view portal);

// A new request id: 16 hexadecimal digits.
std::string newRequestId();

using LogValue = std::variant<std::string, std::int64_t, double>;
// A JSON line with fields of its own after the request's; nothing in the text format.
void logEvent(std::string_view lvl, std::string_view msg,
              const std::vector<std::pair<std::string, LogValue>>& fields);

// The JSON line for a level ("" for a plain line: "error") and a message; used by log.cpp.
std::string jsonLogLine(std::string_view lvl, std::string_view msg,
                        const std::vector<std::pair<std::string, LogValue>>& fields = {});
// Writes a whole line as log.cpp does (sink or standard error).
void writeLogLine(std::string_view line);

}  // namespace core
