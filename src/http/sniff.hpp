// Content sniffing by the WHATWG MIME Sniffing algorithm (the signature table that
// Go's net/http uses), for answers that carry no content type of their own.
#pragma once

#include <string>
#include <string_view>

namespace http {

// Looks at no more than the first 512 bytes; always returns a valid MIME type,
// "application/octet-stream" when nothing else fits.
std::string detectContentType(std::string_view data);

}  // namespace http
