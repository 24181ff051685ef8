// Serving a directory tree of files, with conditional and range requests.
#pragma once

#include <string>

#include "http/file_cache.hpp"
#include "http/message.hpp"

namespace http {

// Serves the files below rootDir by request path. Never answers with anything outside
// rootDir: the path is cleaned, and a file whose real path (symbolic links resolved)
// leaves rootDir is not found. Files are kept in memory between requests (FileCache):
// a kept file costs one stat per request, and a change on disk shows at once.
Handler fileServer(std::string rootDir, FileCacheOptions cacheOptions = {});

// Calls h with prefix removed from the request path; 404 when the path lacks it.
Handler stripPrefix(std::string prefix, Handler h);

// Content type by file name extension (lower-cased), or empty when unknown.
std::string typeByExtension(std::string_view name);

}  // namespace http
