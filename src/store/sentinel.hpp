// Redis Sentinel: redis+sentinel://[[user]:password@]host1:26379,host2:26379/MASTER[/db],
// the form other Redis clients read. The password is the master's; the sentinels are
// asked without one.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/redis_url.hpp"

namespace store {

struct SentinelAddress {
  std::vector<std::pair<std::string, int>> sentinels;  // host, port (26379 when absent)
  std::string master;                                  // the name the sentinels monitor
  std::string user;
  std::string password;
  int db = 0;
};

bool isSentinelURL(std::string_view url);
// Either form, redis:// or redis+sentinel://: the reader's error, if any.
std::expected<void, std::string> checkRedisURL(std::string_view url);
std::expected<SentinelAddress, std::string> parseSentinelURL(std::string_view url);

// Asks each sentinel in turn (SENTINEL get-master-addr-by-name) and returns the first
// answer as the master's address, carrying the URL's user, password and database; the
// error names every sentinel's failure.
std::expected<RedisAddress, std::string> askSentinels(const SentinelAddress& s,
                                                      std::chrono::milliseconds timeout);

}  // namespace store
