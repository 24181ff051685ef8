// The calling thread's libcurl easy handle. It lives as long as the thread, so the
// connection it opened stays open for the thread's next call; all handles share one
// DNS cache and one TLS session cache, so a new connection resumes a TLS session.
#pragma once

#include <curl/curl.h>

namespace backend {

// Never null once curl initialised; nullptr only when curl could not be set up.
CURL* threadCurlHandle();

}  // namespace backend
