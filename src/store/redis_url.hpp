// redis://[[user]:password@]host[:port][/db], as Redis clients read it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace store {

struct RedisAddress {
  std::string host;
  int port = 6379;
  std::string user;      // empty: the default user
  std::string password;  // empty: no AUTH
  int db = 0;
};

std::expected<RedisAddress, std::string> parseRedisURL(std::string_view url);

}  // namespace store
