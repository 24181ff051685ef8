// libcurl's process-wide set-up and the easy handles of backend calls. Handles are kept
// for reuse and share one TLS session cache, so a new connection resumes a TLS session;
// connections themselves belong to the transfer loop's multi handle (transfers.hpp).
#pragma once

#include <curl/curl.h>

#include <memory>

namespace backend {

struct EasyReturn {
  void operator()(CURL* h) const;  // back to the pool
};
// A reset easy handle for one call, or null when curl could not be set up.
using EasyHandle = std::unique_ptr<CURL, EasyReturn>;
EasyHandle takeEasyHandle();

}  // namespace backend
