// Static files kept in memory between requests, each checked against the disk (one
// stat) before it is used, so that a changed, replaced or deleted file shows at once.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace http {

// One version of a file with what its answers need, prepared once.
struct FileVersion {
  std::string content;
  std::time_t modtime = 0;
  std::string lastModified;  // HTTP date of modtime; empty when modtime <= 0
  std::string contentType;   // by extension, else sniffed from the content
  // Hex of the content's SHA-256, first 16 digits: the entity tag, and in part the
  // version of an asset URL. Empty for files too large to keep (never hashed).
  std::string hash;
  // A compressible type above the size worth compressing: its answers vary by
  // Accept-Encoding, whether or not the encoded copies below exist.
  bool varies = false;
  // Encoded copies, made once for a file the cache keeps; empty when not made or not
  // smaller than the content.
  std::string gzip;
  std::string br;

  std::size_t bytes() const { return content.size() + gzip.size() + br.size(); }
};

struct FileCacheOptions {
  // A file changed less than this long before it was read may change again within the
  // same time stamp, unseen; such a read is served but not kept.
  std::chrono::nanoseconds settle = std::chrono::seconds(2);
  std::size_t maxFileBytes = 1 << 20;  // larger files are read per request
  std::size_t maxBytes = 32 << 20;     // all kept contents together
  std::size_t maxEntries = 1024;
};

class FileCache {
 public:
  explicit FileCache(FileCacheOptions options = {}) : options_(options) {}

  // The kept version of `path` when the file on disk (symbolic links followed) is still
  // the same regular file, unchanged: same device, inode, size, modification and change
  // times. Otherwise nullptr, and a stale entry is dropped.
  std::shared_ptr<const FileVersion> find(const std::string& path);

  // Keeps `version`, read from `path` after `st` was taken, unless it is too large or
  // the file changed too recently to trust its time stamps.
  void keep(const std::string& path, const struct stat& st,
            std::shared_ptr<const FileVersion> version);

  // Whether keep() would keep a version of this file with content of `size` bytes:
  // what is worth preparing once (hash, encoded copies) is prepared only then.
  bool wouldKeep(const struct stat& st, std::size_t size) const;
  bool keepsSize(std::size_t size) const {
    return size <= options_.maxFileBytes && size <= options_.maxBytes;
  }

  std::size_t entries() const;

  // Held while a version to be kept is prepared (hashed, encoded once): requests that
  // miss the same file at once, as the first page after a start does for every asset,
  // wait for the first instead of each encoding it again.
  std::unique_lock<std::mutex> preparing() { return std::unique_lock(prepareMu_); }

 private:
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    static Stamp of(const struct stat& st);
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const FileVersion> version;
    std::list<std::string>::iterator lru;
  };

  void dropLocked(std::unordered_map<std::string, Entry>::iterator it);

  FileCacheOptions options_;
  std::mutex prepareMu_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> lru_;  // most recently used first
  std::size_t bytes_ = 0;
};

}  // namespace http
