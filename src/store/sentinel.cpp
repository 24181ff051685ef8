#include "store/sentinel.hpp"

#include <hiredis/hiredis.h>

#include <charconv>
#include <memory>
#include <optional>

namespace store {
namespace {

constexpr std::string_view kScheme = "redis+sentinel://";

// 1500 ms becomes 1 s and 500000 µs; the remainder is taken first so that tv_usec stays below one
// million.
timeval sentinelTimeval(std::chrono::milliseconds d) {
  return timeval{static_cast<time_t>(d.count() / 1000),
                 static_cast<suseconds_t>((d.count() % 1000) * 1000)};
}

std::optional<int> readNumber(std::string_view s, int min, int max) {
  int out = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || out < min || out > max)
    return std::nullopt;
  return out;
}

}  // namespace

bool isSentinelURL(std::string_view url) {
  return url.starts_with(kScheme);
}

std::expected<void, std::string> checkRedisURL(std::string_view url) {
  if (isSentinelURL(url)) {
    if (auto s = parseSentinelURL(url); !s) return std::unexpected(s.error());
  } else if (auto a = parseRedisURL(url); !a) {
    return std::unexpected(a.error());
  }
  return {};
}

std::expected<SentinelAddress, std::string> parseSentinelURL(std::string_view url) {
  auto bad = [](std::string_view why) {
    return std::unexpected(
        "Redis URL: " + std::string(why) +
        " (want redis+sentinel://[:password@]host:port[,host:port...]/MASTER[/db])");
  };
  if (!isSentinelURL(url)) return bad("scheme is not redis+sentinel://");
  url.remove_prefix(kScheme.size());
  auto slash = url.find('/');
  if (slash == std::string_view::npos) return bad("no master name");
  std::string_view hosts = url.substr(0, slash), path = url.substr(slash + 1);
  SentinelAddress s;
  auto nameEnd = path.find('/');
  s.master = std::string(path.substr(0, nameEnd));
  if (s.master.empty()) return bad("no master name");
  if (nameEnd != std::string_view::npos) {
    std::string_view db = path.substr(nameEnd + 1);
    if (!db.empty()) {
      auto n = readNumber(db, 0, 1 << 20);
      if (!n) return bad("database is not a number");
      s.db = *n;
    }
  }
  // User information and each host read as in redis://, one host at a time.
  std::string userinfo;
  // The user information comes off before the list is split at commas, so a password may contain a
  // bare ',' or '@'. The '@' stays in userinfo because it is put back in front of the first host
  // below.
  if (auto at = hosts.rfind('@'); at != std::string_view::npos) {
    userinfo = std::string(hosts.substr(0, at + 1));
    hosts = hosts.substr(at + 1);
  }
  if (hosts.empty()) return bad("no sentinel");
  bool firstHost = true;
  while (!hosts.empty() || firstHost) {
    auto comma = hosts.find(',');
    std::string_view one = hosts.substr(0, comma);
    hosts = comma == std::string_view::npos ? std::string_view() : hosts.substr(comma + 1);
    if (one.empty()) return bad("empty sentinel address");
    // A bracketed IPv6 address has colons of its own, so only "]:" counts as a port there: "[::1]"
    // has none, "[::1]:26380" has one.
    bool hasPort = one.starts_with('[') ? one.find("]:") != std::string_view::npos
                                        : one.find(':') != std::string_view::npos;
    auto a = parseRedisURL("redis://" + (firstHost ? userinfo : std::string()) +
                           std::string(one) + (hasPort ? "" : ":26379"));
    // Quotes the host alone, so the password does not end up in the message.
    if (!a) return bad("bad sentinel address \"" + std::string(one) + "\"");
    if (firstHost) {
      s.user = a->user;
      s.password = a->password;
    }
    s.sentinels.emplace_back(a->host, a->port);
    firstHost = false;
    if (comma == std::string_view::npos) break;
  }
  return s;
}

// Sentinels are asked one after another, so unresponsive ones add up: each may use the timeout for
// connecting and again for the command.
std::expected<RedisAddress, std::string> askSentinels(const SentinelAddress& s,
                                                      std::chrono::milliseconds timeout) {
  std::string why;
  for (const auto& [host, port] : s.sentinels) {
    std::unique_ptr<redisContext, decltype(&redisFree)> c(
        redisConnectWithTimeout(host.c_str(), port, sentinelTimeval(timeout)), &redisFree);
    std::string name = host + ":" + std::to_string(port);
    // hiredis gives null when it cannot allocate a context, and otherwise a context whose err is
    // set when connecting failed.
    if (!c || c->err) {
      why += (why.empty() ? "" : "; ") + name + ": " + (c ? c->errstr : "cannot allocate");
      continue;
    }
    // The timeout given at connect covers connecting only; this one bounds the command's writes
    // and reads.
    redisSetTimeout(c.get(), sentinelTimeval(timeout));
    // %b takes pointer and length, so a master name with spaces still goes out as one argument.
    std::unique_ptr<redisReply, decltype(&freeReplyObject)> r(
        static_cast<redisReply*>(redisCommand(c.get(), "SENTINEL get-master-addr-by-name %b",
                                              s.master.data(), s.master.size())),
        &freeReplyObject);
    // A null reply means the exchange itself failed, a timeout for instance; the reason is then in
    // the context, not in a reply.
    if (!r) {
      why += (why.empty() ? "" : "; ") + name + ": " + c->errstr;
      continue;
    }
    if (r->type == REDIS_REPLY_ERROR) {
      why += (why.empty() ? "" : "; ") + name + ": " + r->str;
      continue;
    }
    // A sentinel that does not know the name answers nil, which leaves this empty, as does any
    // other shape than two strings with a port from 1 to 65535.
    std::optional<int> masterPort;
    if (r->type == REDIS_REPLY_ARRAY && r->elements == 2 &&
        r->element[0]->type == REDIS_REPLY_STRING && r->element[1]->type == REDIS_REPLY_STRING)
      masterPort = readNumber(r->element[1]->str, 1, 65535);
    if (!masterPort) {
      why += (why.empty() ? "" : "; ") + name + ": no master named " + s.master;
      continue;
    }
    RedisAddress a;
    a.host = r->element[0]->str;
    a.port = *masterPort;
    a.user = s.user;
    a.password = s.password;
    a.db = s.db;
    return a;
  }
  return std::unexpected("sentinels: " + why);
}

}  // namespace store
