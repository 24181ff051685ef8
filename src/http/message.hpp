// Requests, responses and handlers as the pages see them. Nothing here knows about
// sockets or Beast: the server (server.cpp) converts between the wire and these.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace session {
class Session;
}

namespace http {

// Header fields in arrival order; names compare case-insensitively.
class Headers {
 public:
  // First value of the field, or empty.
  std::string_view get(std::string_view name) const;
  std::vector<std::string_view> values(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string name, std::string value);  // replaces every field of that name
  void add(std::string name, std::string value);
  void del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Form values: name -> values in order of appearance.
using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// Bounds of a request body read as a form. A body past them is refused (400) before any
// handler sees it; no browser sends such a form to these pages.
inline constexpr std::size_t kMaxFormFields = 1000;     // pairs of a URL-encoded body
inline constexpr std::size_t kMaxMultipartParts = 1000;  // parts of a multipart body
inline constexpr std::size_t kMaxBoundaryLength = 70;    // RFC 2046

struct Request {
  std::string method;
  std::string target;     // request-target exactly as received
  std::string path;       // percent-decoded path, without the query
  std::string rawQuery;   // undecoded query, without "?"
  unsigned version = 11;  // 10 or 11
  Headers headers;
  std::string body;
  std::string remoteAddr;  // peer address as "ip:port" ("[::1]:port" for IPv6)

  // Set by the session layer for the duration of the request.
  session::Session* session = nullptr;

  // Go's FormValue: the first value of the name, body (URL-encoded or multipart)
  // before query string; empty when absent or when the form cannot be parsed.
  std::string formValue(std::string_view name);
  // Parses query and body once; later calls reuse the result. The error text says why
  // the body cannot be parsed (the query values are kept).
  std::expected<void, std::string> parseForm();
  const Values& form();  // query + body values, body values first
  // Parses the form and says why its body is past the bounds above, if it is.
  std::expected<void, std::string> withinFormLimits();

 private:
  bool formParsed_ = false;
  std::optional<std::string> formError_;
  std::optional<std::string> formLimitError_;
  Values form_;
};

// The whole answer is built in memory before anything is sent (the session layer adds
// its cookie after the handler returns), so the writer only records.
class ResponseWriter {
 public:
  Headers& header() { return headers_; }
  const Headers& header() const { return headers_; }
  // The first call wins, as in Go.
  void writeHeader(int status) {
    if (status_ == 0) status_ = status;
  }
  void write(std::string_view data) {
    if (status_ == 0) status_ = 200;
    body_.append(data);
  }
  // Gives up on the request: the server logs `reason` with the peer address and closes
  // the connection without any answer.
  void abandon(std::string reason) { abandoned_ = std::move(reason); }

  int status() const { return status_; }  // 0 until set
  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  const std::optional<std::string>& abandoned() const { return abandoned_; }
  // Drops status and body (headers stay); used to replace an answer wholesale.
  void resetAnswer() {
    status_ = 0;
    body_.clear();
  }

 private:
  Headers headers_;
  int status_ = 0;
  std::string body_;
  std::optional<std::string> abandoned_;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Plain-text error answer: status, text/plain; charset=utf-8, nosniff, msg + "\n".
void error(ResponseWriter& w, std::string_view msg, int status);
// "404 page not found".
void notFound(ResponseWriter& w, Request& r);
// Redirect with the given status (303 for the pages) to url.
void redirect(ResponseWriter& w, const Request& r, std::string_view url, int status);

}  // namespace http
