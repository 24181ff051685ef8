// Serving a directory tree of files, with conditional and range requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/file_cache.hpp"
#include "http/message.hpp"

namespace http {

// Serves the files below rootDir by request path. Never answers with anything outside
// rootDir: the path is cleaned, and a file whose real path (symbolic links resolved)
// leaves rootDir is not found. Files are kept in memory between requests (FileCache):
// a kept file costs one stat per request, and a change on disk shows at once.
Handler fileServer(std::string rootDir, FileCacheOptions cacheOptions = {});

struct FileServerOptions {
  // Shared with findFile (the asset URLs); a cache of its own when null.
  std::shared_ptr<FileCache> cache;
  // Cache-Control max-age of a file's answers (200, 206, 304); 0 leaves it out. A
  // request whose query carries the file's version (v=, see versionOf) is told the
  // answer is immutable for a year instead.
  std::int64_t maxAge = 0;
};
// Text files of a compressible type are sent gzip- or brotli-encoded where the request
// accepts it, from copies made once when the file is kept (FileVersion).
Handler fileServer(std::string rootDir, FileServerOptions options);

// The file at `path` below rootDir, found as fileServer finds it (the same checks on
// the real path, the same kept version, kept if it was not), always with its hash;
// nullptr when it is no regular file inside the tree.
std::shared_ptr<const FileVersion> findFile(const std::string& rootDir, std::string_view path,
                                            FileCache& cache);
// The version an asset URL carries: 8 hex digits of the content's hash.
std::string versionOf(const FileVersion& v);
// Whether a query holds v= with the version of a file of that hash.
bool hasVersion(std::string_view rawQuery, std::string_view hash);

// Calls h with prefix removed from the request path; 404 when the path lacks it.
Handler stripPrefix(std::string prefix, Handler h);

// Content type by file name extension (lower-cased), or empty when unknown.
std::string typeByExtension(std::string_view name);

}  // namespace http
