/*
 * Keeps file versions in memory under a byte limit and an entry limit, evicting the least recently
 * used first. entries_, lru_ and bytes_ describe the same set and change together under mu_, while
 * the stat call and the wouldKeep test run outside that lock.
 */
#include "http/file_cache.hpp"

namespace http {

FileCache::Stamp FileCache::Stamp::of(const struct stat& st) {
  auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return Stamp{st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

std::shared_ptr<const FileVersion> FileCache::find(const std::string& path) {
  {
    // A path never kept costs no stat: the full path after the miss takes its own.
    std::lock_guard lock(mu_);
    if (!entries_.contains(path)) return nullptr;
  }
  struct stat st {};
  bool present = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  std::lock_guard lock(mu_);
  auto it = entries_.find(path);  // looked up again: another request may have dropped it
  if (it == entries_.end()) return nullptr;
  if (!present || !(it->second.stamp == Stamp::of(st))) {
    dropLocked(it);
    return nullptr;
  }
  // Splicing moves the node to the front without invalidating the iterator stored in the entry.
  lru_.splice(lru_.begin(), lru_, it->second.lru);
  return it->second.version;
}

bool FileCache::wouldKeep(const struct stat& st, std::size_t size) const {
  // A content size other than the one in st suggests the file changed between the stat and the
  // read.
  if (!S_ISREG(st.st_mode) || !keepsSize(size) || static_cast<std::size_t>(st.st_size) != size)
    return false;
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return Stamp::of(st).ctimeNs <=
         std::chrono::duration_cast<std::chrono::nanoseconds>(now - options_.settle).count();
}

void FileCache::keep(const std::string& path, const struct stat& st,
                     std::shared_ptr<const FileVersion> version) {
  if (!wouldKeep(st, version->content.size()) || version->bytes() > options_.maxBytes) return;
  Stamp stamp = Stamp::of(st);
  std::lock_guard lock(mu_);
  // Dropped first: emplace below would not replace an existing key, and the old bytes would still
  // count toward the limit.
  if (auto old = entries_.find(path); old != entries_.end()) dropLocked(old);
  while (!lru_.empty() && (entries_.size() >= options_.maxEntries ||
                           bytes_ + version->bytes() > options_.maxBytes))
    dropLocked(entries_.find(lru_.back()));
  lru_.push_front(path);
  bytes_ += version->bytes();
  entries_.emplace(path, Entry{stamp, std::move(version), lru_.begin()});
}

std::size_t FileCache::entries() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void FileCache::dropLocked(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.version->bytes();
  // The list node goes before the entry, which holds the iterator to it.
  lru_.erase(it->second.lru);
  entries_.erase(it);
}

}  // namespace http
