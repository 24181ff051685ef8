// The per-request session: its whole content travels in one encrypted, signed cookie.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "http/message.hpp"

namespace session {

// A stored value is a text or a byte string (a serialised object).
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
using Stored = std::variant<std::string, Bytes>;

using Clock = std::function<std::chrono::system_clock::time_point()>;

class Session {
 public:
  // Every operation that changes the session fails once it is written.
  std::expected<void, std::string> putString(std::string_view key, std::string value);
  // Absent key: empty text, no error. A value that is not a text: error.
  std::expected<std::string, std::string> popString(std::string_view key);
  // Stores a serialised object as bytes.
  std::expected<void, std::string> putObject(std::string_view key, std::string bytes);
  // Absent key: nullopt, no error. Bytes, or base64 text of them, as stored.
  std::expected<std::optional<std::string>, std::string> getObject(std::string_view key) const;
  // Deadline = now + lifetime.
  std::expected<void, std::string> renewToken();
  // Empties the data, sends the deleting cookie at once, marks the session written.
  std::expected<void, std::string> destroy(http::ResponseWriter& w);
  // The same, giving the deleting cookie's Set-Cookie value for the answer to send.
  std::expected<std::string, std::string> destroy();
  // Empties the data; marks modified when there was data.
  std::expected<void, std::string> clear();

  // Read-only views, for the layer and tests.
  const std::map<std::string, Stored, std::less<>>& data() const { return data_; }
  std::int64_t deadlineNanos() const { return deadline_; }
  bool modified() const { return modified_; }
  bool written() const { return written_; }

 private:
  friend class Manager;
  mutable std::mutex mu_;
  std::map<std::string, Stored, std::less<>> data_;
  std::int64_t deadline_ = 0;  // Unix nanoseconds
  bool modified_ = false;
  bool written_ = false;
  class Manager* manager_ = nullptr;
};

// The session of the request (set by the layer); every handler runs inside the layer.
Session& of(http::Request& r);

}  // namespace session
