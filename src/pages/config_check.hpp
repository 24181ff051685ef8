// What start-up builds from the configuration before serving, and the configuration
// check (-check) that builds the same without serving.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/config.hpp"
#include "session/codec.hpp"

namespace pages {

// The cookie keys: the current pair writes and reads, each OldKeys pair only reads.
std::expected<session::CookieStore, std::string> cookieStore(const core::config& cfg);

// Every problem a request could meet before any data is involved: bad keys, and each
// page's template set for each configured portal that cannot be read, parsed or
// escaped. Templates are read as the renderer reads them (under cfg.BaseDir). Empty
// when all is well.
std::vector<std::string> checkConfiguration(const core::config& cfg);

// The unit's TimeoutStopSec: a ShutdownTimeout this long or longer is cut short.
inline constexpr std::int64_t kUnitStopSeconds = 120;

// What works but is likely a mistake, each starting "warning: ": a ShutdownTimeout the
// unit's stop time cannot hold, an admin listener on a non-loopback address.
std::vector<std::string> configurationWarnings(const core::config& cfg);

}  // namespace pages
