#include "http/listen_address.hpp"

#include <algorithm>

namespace http {

std::expected<ListenAddress, std::string> parseListenAddress(std::string_view addrIn) {
  std::string addr = addrIn.empty() ? ":80" : std::string(addrIn);
  auto fail = [&](std::string_view what) {
    return std::unexpected("listen tcp: address " + addr + ": " + std::string(what));
  };
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  ListenAddress out;
  out.host = addr.substr(0, colon);
  out.port = addr.substr(colon + 1);
  if (!out.host.empty() && out.host.front() == '[') {
    if (out.host.back() != ']') return fail("missing ']' in address");
    out.host = out.host.substr(1, out.host.size() - 2);
  } else if (out.host.find(':') != std::string::npos) {
    return fail("too many colons in address");
  }
  if (out.port.empty()) out.port = "0";

  // An optional sign and digits make a port number, anything else names a service; a
  // number out of range is an error about the port alone, as Go's resolver words it.
  std::string_view digits = out.port;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  out.numeric =
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  unsigned portNum = 0;
  bool outOfRange = false;
  for (char c : digits) {
    portNum = portNum * 10 + static_cast<unsigned>(c - '0');
    if (portNum > 65535) {
      outOfRange = true;
      break;
    }
  }
  if (out.numeric && (outOfRange || (negative && portNum != 0)))
    return std::unexpected("listen tcp: address " + out.port + ": invalid port");
  if (out.numeric) out.port = std::to_string(portNum);
  return out;
}

}  // namespace http
