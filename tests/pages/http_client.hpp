// A plain blocking HTTP/1.1 client for the integration tests: one connection per request
// ("Connection: close"), a one-cookie jar, no Beast.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pagetest {

// The cast to unsigned char is needed because tolower is undefined for the negative values a plain
// char can hold.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Response {
  // Stays 0 when the server closed the connection without a complete head.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The name is matched without regard to case and the first match wins. A header that is absent
  // gives the same empty string as one without a value.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return {};
  }
  // Set-Cookie can occur more than once in an answer, so all its values are returned, in the order
  // they came.
  std::vector<std::string> setCookies() const {
    std::vector<std::string> out;
    for (const auto& [k, v] : headers)
      if (lower(k) == "set-cookie") out.push_back(v);
    return out;
  }
  // The value of "Name=value" on its own line of the test templates.
  std::string field(std::string_view name) const {
    // The leading line feed ties the name to the start of a line, so "Name" is not found inside
    // "DisplayName=". It also means that a field on the very first line of the body is not seen.
    std::string key = "\n" + std::string(name) + "=";
    auto at = body.find(key);
    // A marker instead of an empty string, so a test that expects an empty field fails when the
    // template never printed it.
    if (at == std::string::npos) return "<missing " + std::string(name) + ">";
    at += key.size();
    // If no line feed follows, the length becomes very large and substr stops at the end of the
    // body.
    return body.substr(at, body.find('\n', at) - at);
  }
};

// Form encoding: a space becomes "+", and each byte outside letters, digits and "-_.~" becomes "%"
// with two hex digits. "a b:c" gives "a+b%3Ac". The loop variable is unsigned so that both hex
// indexes stay within 0 to 15.
inline std::string encodeComponent(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Keeps the order of the fields and any repeated key, which a map would lose.
inline std::string form(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out.push_back('&');
    out += encodeComponent(k) + "=" + encodeComponent(v);
  }
  return out;
}

// The reverse of encodeComponent. A "%" with fewer than two characters after it is copied as it
// stands; one followed by text that is no number, such as "%zz", makes stoi throw.
inline std::string decodeComponent(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Query text to key -> value (the last value of a repeated key).
inline std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    auto amp = q.find('&');
    auto pair = q.substr(0, amp);
    auto eq = pair.find('=');
    // Key and value are split before decoding, so an encoded "&" or "=" stays part of its text. A
    // key without "=" is stored with an empty value.
    out[decodeComponent(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : decodeComponent(pair.substr(eq + 1));
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
  }
  return out;
}

// "Basic base64(user:pass)" -> "user:pass".
inline std::string decodeBasic(std::string_view header) {
  // Any other scheme, or no header at all, gives an empty string.
  constexpr std::string_view prefix = "Basic ";
  if (!header.starts_with(prefix)) return {};
  header.remove_prefix(prefix.size());
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each character adds six bits to buffer, and bits counts those not yet written out. For "MT"
  // the values 12 and 19 make 787 in twelve bits; shifting by the remaining four gives 49, the
  // character "1". Bits already written are not cleared, but the mask with 0xff hides them.
  unsigned buffer = 0;
  int bits = 0;
  for (char c : header) {
    auto pos = alphabet.find(c);
    // Padding "=" is not in the alphabet, so it ends the loop, and the bits left over are dropped.
    if (pos == std::string::npos) break;
    buffer = (buffer << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

// Stands for one visitor: the cookie is all that is carried from one request to the next, so two
// objects are two separate sessions.
class Browser {
 public:
  explicit Browser(unsigned short port) : port_(port) {}

  Response get(const std::string& target) { return send("GET", target, {}, {}); }
  Response post(const std::string& target, const std::string& body) {
    return send("POST", target, body, "application/x-www-form-urlencoded");
  }

  Response send(const std::string& method, const std::string& target, const std::string& body,
                const std::string& contentType,
                const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // "Connection: close" is required, as exchange() reads until the server closes the connection.
    req += "User-Agent: " + userAgent + "\r\nConnection: close\r\n";
    if (!cookie_.empty()) req += "Cookie: " + cookie_ + "\r\n";
    if (!contentType.empty()) req += "Content-Type: " + contentType + "\r\n";
    // A POST or PUT without a body still states a length of 0, so the server knows that nothing
    // follows.
    if (!body.empty() || method == "POST" || method == "PUT")
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    for (const auto& [k, v] : extra) req += k + ": " + v + "\r\n";
    req += "\r\n" + body;
    Response r = parse(exchange(req), method == "HEAD");
    // Path, expiry and other attributes are ignored and the last Set-Cookie wins. "a=1; Path=/" is
    // kept as "a=1", while "a=; Max-Age=0" is cut to "a=" and empties the jar.
    for (const auto& c : r.setCookies()) {
      std::string pair = c.substr(0, c.find(';'));
      // An empty value is the deleting cookie.
      cookie_ = pair.ends_with("=") ? std::string() : pair;
    }
    return r;
  }

  const std::string& cookie() const { return cookie_; }
  void setCookie(std::string c) { cookie_ = std::move(c); }
  std::string userAgent = "pages-test/1.0";

 private:
  std::string exchange(const std::string& req) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      throw std::runtime_error("connect failed");
    }
    std::string_view rest = req;
    while (!rest.empty()) {
      // A server may refuse a large body and close early. MSG_NOSIGNAL turns that into an error
      // return instead of a signal that would end the test program; the loop then stops and the
      // answer is still read.
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    std::string out;
    char buf[16384];
    for (;;) {
      // Zero means that the server has closed and the answer is whole. An error ends the loop the
      // same way, and what was received so far is returned.
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }

  static Response parse(const std::string& raw, bool head) {
    Response r;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;  // no answer: status 0
    std::string_view head_ = std::string_view(raw).substr(0, end);
    auto lineEnd = head_.find("\r\n");
    std::string_view status = head_.substr(0, lineEnd);
    // The three characters after the first space: "HTTP/1.1 303 See Other" gives 303.
    r.status = std::stoi(std::string(status.substr(status.find(' ') + 1, 3)));
    // Here lineEnd marks the end of the line just handled. Each round drops that line with its CR
    // LF and takes the next one; the last header has no CR LF left in head_, so npos ends the loop
    // after it.
    while (lineEnd != std::string_view::npos) {
      head_.remove_prefix(lineEnd + 2);
      lineEnd = head_.find("\r\n");
      auto line = head_.substr(0, lineEnd);
      auto colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    // The body is taken as sent, with no decoding of a chunked transfer. An answer to HEAD has
    // none.
    if (!head) r.body = raw.substr(end + 4);
    return r;
  }

  unsigned short port_;
  std::string cookie_;
};

}  // namespace pagetest
