#include "store/redis_url.hpp"

#include <charconv>
#include <optional>

namespace store {
namespace {

// Two hex digits must follow each '%': "%40" gives '@', while a trailing "%4" or "%4g" fails.
std::expected<std::string, std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    unsigned v = 0;
    if (i + 2 >= s.size()) return std::unexpected("bad escape");
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + i + 3, v, 16);
    if (ec != std::errc() || p != s.data() + i + 3) return std::unexpected("bad escape");
    out.push_back(static_cast<char>(v));
    i += 2;
  }
  return out;
}

// The number must use up the whole text, so "12x", empty text and an overflowing value give
// nullopt.
std::optional<int> readInt(std::string_view s, int max) {
  int out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || out < 0 || out > max)
    return std::nullopt;
  return out;
}

}  // namespace

std::expected<RedisAddress, std::string> parseRedisURL(std::string_view url) {
  auto bad = [&](std::string_view why) {
    return std::unexpected("Redis URL: " + std::string(why) +
                           " (want redis://[:password@]host:port[/db])");
  };
  constexpr std::string_view scheme = "redis://";
  if (!url.starts_with(scheme)) return bad("scheme is not redis://");
  url.remove_prefix(scheme.size());
  RedisAddress a;
  if (auto slash = url.find('/'); slash != std::string_view::npos) {
    std::string_view db = url.substr(slash + 1);
    if (!db.empty()) {
      auto n = readInt(db, 1 << 20);
      if (!n) return bad("database is not a number");
      a.db = *n;
    }
    url = url.substr(0, slash);
  }
  // The last '@' splits, so a password may hold a bare '@'; a '/' in it must be written %2F, since
  // the first '/' has already ended this part.
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view info = url.substr(0, at);
    url = url.substr(at + 1);
    auto colon = info.find(':');
    auto user = percentDecode(info.substr(0, colon));
    auto pass = percentDecode(colon == std::string_view::npos ? "" : info.substr(colon + 1));
    if (!user || !pass) return bad("bad escape in user information");
    if (colon == std::string_view::npos) {
      a.password = *user;  // "redis://secret@host": a password alone
    } else {
      a.user = *user;
      a.password = *pass;
    }
  }
  std::string_view host = url, port;
  if (url.starts_with('[')) {
    auto close = url.find(']');
    if (close == std::string_view::npos) return bad("missing ']'");
    // For "[::1]:6380" close is 4, so host is "::1" and rest is ":6380"; the brackets keep the
    // address's own colons out of the port search.
    host = url.substr(1, close - 1);
    std::string_view rest = url.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return bad("junk after the address");
      port = rest.substr(1);
    }
  } else if (auto colon = url.rfind(':'); colon != std::string_view::npos) {
    host = url.substr(0, colon);
    port = url.substr(colon + 1);
  }
  if (host.empty()) return bad("no host");
  a.host = std::string(host);
  // "host:" with nothing after the colon keeps the default port.
  if (!port.empty()) {
    auto n = readInt(port, 65535);
    if (!n || *n == 0) return bad("bad port");
    a.port = *n;
  }
  return a;
}

}  // namespace store
