// A plain blocking HTTP/1.1 client over a loopback socket, so that the tests see
// exactly the bytes the server sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "http/text.hpp"
#include "util/ascii.hpp"

namespace testhttp {

// Headers stay in the order received with duplicates kept, and names are matched without regard to
// case.
struct RawResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Returns the first match. An absent header and an empty one both give "", so use has() to tell
  // them apart.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (util::equalFold(k, name)) return v;
    return {};
  }
  bool has(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (util::equalFold(k, name)) return true;
    return false;
  }
};

// Owns one socket and closes it on destruction; copying is disabled because two owners would close
// the same descriptor. Bytes received beyond one response stay in buf_, so several answers on one
// connection can be read in turn.
class Conn {
 public:
  explicit Conn(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
      throw std::runtime_error("connect failed");
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  int fd() const { return fd_; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      // send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return, where SIGPIPE would end the test process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads more bytes into the buffer; false on close, error or time-out.
  bool fill(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
      timedOut_ = true;
      return false;
    }
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    // Zero is an orderly end of stream and a negative result an error such as a reset; both count
    // as closed.
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }

  // Reads one response; headOnly for answers to HEAD (no body whatever the length).
  std::optional<RawResponse> read(bool headOnly = false) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    RawResponse r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 " takes nine characters, so the three digits of the status start at index 9.
    r.status = std::stoi(statusLine.substr(9, 3));
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      r.headers.emplace_back(line.substr(0, colon),
                             std::string(http::trimSpace(line.substr(colon + 1))));
      pos = e + 2;
    }
    // These answers have no body whatever their headers say; waiting for Content-Length bytes here
    // would run into the time-out.
    bool noBody = headOnly || r.status / 100 == 1 || r.status == 204 || r.status == 304;
    if (!noBody) {
      if (r.has("Content-Length")) {
        std::size_t len = std::stoul(r.header("Content-Length"));
        while (buf_.size() < len)
          if (!fill()) return std::nullopt;
        r.body = buf_.substr(0, len);
        buf_.erase(0, len);
      } else {
        // Without a length the body runs until the connection closes or fill times out. Chunked
        // framing is not decoded and would appear in the body.
        while (fill()) {
        }
        r.body = std::move(buf_);
        // A moved-from string has an unspecified value, so it is cleared before further use.
        buf_.clear();
      }
    }
    return r;
  }

  // True when the server closed the connection (EOF or reset) within the time.
  bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    // Each fill gets the full timeout, so a peer that keeps sending can extend the wait. What
    // arrives meanwhile remains visible through pending().
    while (fill(timeout)) {
    }
    return closed_;
  }
  const std::string& pending() const { return buf_; }

 private:
  int fd_ = -1;
  std::string buf_;
  bool closed_ = false;
  bool timedOut_ = false;
};

inline std::optional<RawResponse> roundTrip(unsigned short port, std::string_view request,
                                            bool headOnly = false) {
  Conn c(port);
  if (!c.send(request)) return std::nullopt;
  return c.read(headOnly);
}

inline std::optional<RawResponse> get(unsigned short port, std::string_view target,
                                      std::string_view extraHeaders = "") {
  // extraHeaders is spliced in as it is, so each header in it must end with "\r\n". Connection:
  // close asks the server to finish the connection, which also ends a body sent without a length.
  std::string req = "GET " + std::string(target) + " HTTP/1.1\r\nHost: t\r\n" +
                    std::string(extraHeaders) + "Connection: close\r\n\r\n";
  return roundTrip(port, req);
}

}  // namespace testhttp
