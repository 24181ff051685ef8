// A listen address as the server reads it ("host:port", "[v6]:port", ":port", "" for
// ":80"), apart from opening the socket, so that a configuration check finds the same
// errors, worded the same, as start-up.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace http {

struct ListenAddress {
  std::string host;     // without brackets; empty: every interface
  std::string port;     // a number in range (as decimal) or a service name
  bool numeric = false;  // port is a number
};

// The error is the listener's: "listen tcp: address 8080: missing port in address".
std::expected<ListenAddress, std::string> parseListenAddress(std::string_view addr);

}  // namespace http
