/*
 * Turns a script's JSON text into canned replies and keeps them, with a request log and counters,
 * behind one mutex. parseScript() checks the whole array through readReply(), so a bad script
 * yields an error and no replies at all. Once append() has queued the replies, next() hands them
 * out in order, each one once. The parsing functions touch no shared state, while the Script
 * methods hold the mutex for their whole body. None of these methods calls another, and that must
 * stay so, because one thread cannot lock a std::mutex twice.
 */
#include "script.hpp"

#include <algorithm>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "json_text.hpp"

namespace demo {
namespace {

namespace json = boost::json;

// Built by appending: g++ 12 at -O3 warns falsely (-Wrestrict) on "literal" + std::string.
std::string describe(std::string_view before, std::string_view name, std::string_view after) {
  std::string s(before);
  s.append(name);
  s.append(after);
  return s;
}

// Accepts either integer kind of Boost.JSON, up to INT64_MAX. The literal 1.0 is held as a double
// and refused, and so is 9223372036854775808, one above the limit.
std::expected<std::int64_t, std::string> readCount(const json::value& v, std::string_view key) {
  std::int64_t n = 0;
  if (v.is_int64()) {
    n = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
    n = static_cast<std::int64_t>(v.get_uint64());
  } else {
    return std::unexpected(describe("\"", key, "\" must be an integer"));
  }
  if (n < 0) return std::unexpected(describe("\"", key, "\" must not be negative"));
  return n;
}

// Overwrites the defaults of ScriptedReply field by field, so {} is a valid reply with status 200.
// The small readers below return a message on failure and nullopt on success; the first message
// ends the loop.
std::expected<ScriptedReply, std::string> readReply(const json::value& v) {
  if (!v.is_object()) return std::unexpected("each reply must be a JSON object");
  ScriptedReply r;
  for (const auto& [key, val] : v.get_object()) {
    auto readBool = [&](bool& dst) -> std::optional<std::string> {
      if (!val.is_bool()) return describe("\"", key, "\" must be true or false");
      dst = val.get_bool();
      return std::nullopt;
    };
    auto readString = [&](std::string& dst) -> std::optional<std::string> {
      if (!val.is_string()) return describe("\"", key, "\" must be a string");
      dst = val.get_string();
      return std::nullopt;
    };
    auto readNumber = [&](auto& dst) -> std::optional<std::string> {
      auto n = readCount(val, key);
      if (!n) return n.error();
      // Negatives must be refused before this cast: -1 turned into a std::size_t would be a huge
      // count.
      dst = static_cast<std::remove_reference_t<decltype(dst)>>(*n);
      return std::nullopt;
    };
    std::optional<std::string> err;
    if (key == "status") {
      // Checked at 64 bits before it is narrowed: 4294967496 cast to a 32-bit int first would pass
      // as 200.
      std::int64_t s = 0;
      err = readNumber(s);
      if (!err && (s < 100 || s > 999)) err = "\"status\" must be between 100 and 999";
      r.status = static_cast<int>(s);
    } else if (key == "body") {
      err = readString(r.body);
    } else if (key == "headers") {
      if (!val.is_object()) {
        err = "\"headers\" must be an object of strings";
      } else {
        for (const auto& [name, hv] : val.get_object()) {
          if (!hv.is_string()) {
            err = describe("header \"", name, "\" must be a string");
            break;
          }
          std::string value(hv.get_string());
          // A line break would let a script forge further headers; refuse it.
          if (name.empty() || name.find_first_of(":\r\n ") != json::string_view::npos ||
              value.find_first_of("\r\n") != std::string::npos) {
            err = describe("header \"", name, "\" is not a valid header line");
            break;
          }
          r.headers.emplace_back(std::string(name), std::move(value));
        }
      }
    } else if (key == "delayMs") {
      err = readNumber(r.delayMs);
    } else if (key == "bytesPerChunk") {
      err = readNumber(r.bytesPerChunk);
    } else if (key == "chunkDelayMs") {
      err = readNumber(r.chunkDelayMs);
    } else if (key == "close") {
      err = readBool(r.close);
    } else if (key == "hang") {
      err = readBool(r.hang);
    } else if (key == "reset") {
      err = readBool(r.reset);
    } else if (key == "redirect") {
      err = readString(r.redirect);
      if (!err && r.redirect.find_first_of("\r\n") != std::string::npos) {
        err = "\"redirect\" must be one line";
      }
    } else if (key == "repeatBodyBytes") {
      err = readNumber(r.repeatBodyBytes);
    } else {
      // Keys match exactly, so a misspelt field or "Status" is reported instead of being silently
      // dropped.
      err = describe("unknown reply field \"", key, "\"");
    }
    if (err) return std::unexpected(*err);
  }
  return r;
}

}  // namespace

std::expected<std::vector<ScriptedReply>, std::string> parseScript(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) return std::unexpected("invalid JSON: " + ec.message());
  if (!v.is_array()) return std::unexpected("the script must be a JSON array of replies");
  std::vector<ScriptedReply> out;
  for (const auto& e : v.get_array()) {
    auto r = readReply(e);
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

// One lock covers the whole batch, so replies of two callers never interleave. The result counts
// earlier replies too: 3 appended to 2 waiting gives 5.
std::size_t Script::append(std::vector<ScriptedReply> replies) {
  std::lock_guard lock(mutex_);
  for (auto& r : replies) queue_.push_back(std::move(r));
  return queue_.size();
}

std::optional<ScriptedReply> Script::next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  ScriptedReply r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

// Entries are copied in the order of the calls and pile up until reset().
void Script::record(const BackendRequest& req) {
  std::lock_guard lock(mutex_);
  log_.push_back(req);
}

void Script::countAccepted() {
  std::lock_guard lock(mutex_);
  ++accepted_;
}

void Script::countRequest() {
  std::lock_guard lock(mutex_);
  ++requests_;
}

// The peak is raised in the same locked step as the count: with 2 in progress and a peak of 2,
// both become 3, and a later endAnswer() lowers only the count.
void Script::beginAnswer() {
  std::lock_guard lock(mutex_);
  mostAnswering_ = std::max(mostAnswering_, ++answering_);
}

// Needs one earlier beginAnswer() for each call, as the count is unsigned and would wrap below
// zero.
void Script::endAnswer() {
  std::lock_guard lock(mutex_);
  --answering_;
}

void Script::reset() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  log_.clear();
  accepted_ = 0;
  requests_ = 0;
  // answering_ itself is kept, because answers still in progress will call endAnswer() later. With
  // 2 of them running, the new peak starts at 2, not 0.
  mostAnswering_ = answering_;
}

std::string Script::requestsJson() const {
  std::lock_guard lock(mutex_);
  json::array arr;
  for (const auto& r : log_) {
    arr.push_back(json::object{{"method", r.method},
                               {"target", r.target},
                               {"path", r.path},
                               {"query", r.query},
                               {"host", r.host},
                               {"authorization", r.authorization},
                               {"request_id", r.requestId}});
  }
  return toJsonText(arr);
}

std::string Script::statsJson() const {
  // A single lock makes the four numbers belong to the same moment.
  std::lock_guard lock(mutex_);
  return toJsonText(json::object{{"accepted", accepted_},
                                 {"requests", requests_},
                                 {"answering", answering_},
                                 {"mostAnswering", mostAnswering_}});
}

}  // namespace demo
