// The scripted mode's state: the queue of canned replies, the log of backend requests
// and the counters the control endpoints report. Safe to use from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request.hpp"

namespace demo {

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::int64_t delayMs = 0;
  std::size_t bytesPerChunk = 0;
  std::int64_t chunkDelayMs = 0;
  bool close = false;
  bool hang = false;
  bool reset = false;
  std::string redirect;
  std::size_t repeatBodyBytes = 0;
};

// Reads the body of POST /_script: a JSON array of reply objects.
std::expected<std::vector<ScriptedReply>, std::string> parseScript(std::string_view json);

class Script {
 public:
  // Appends the replies; returns how many are now waiting.
  std::size_t append(std::vector<ScriptedReply> replies);
  std::optional<ScriptedReply> next();

  void record(const BackendRequest& req);
  void countAccepted();
  void countRequest();
  // A backend request being answered begins and ends; the stats keep the most at once.
  void beginAnswer();
  void endAnswer();
  void reset();

  std::string requestsJson() const;
  std::string statsJson() const;

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> queue_;
  std::vector<BackendRequest> log_;
  std::uint64_t accepted_ = 0;
  std::uint64_t requests_ = 0;
  std::uint64_t answering_ = 0;
  std::uint64_t mostAnswering_ = 0;
};

}  // namespace demo
