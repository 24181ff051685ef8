/*
 * Hands out one shared, already escaped set per list of files for as long as the files' stamps
 * match. A lookup first accepts a recent check, then a fresh stat that matches, and otherwise
 * parses the files with the lock released and stores the result at the end. The map and the
 * recency list change together under one mutex, because each entry holds the iterator of its own
 * list node.
 */
#include "view/template_cache.hpp"

#include <sys/stat.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace view {
namespace {

struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  timespec ctime{};

  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Stamp stampOf(const std::string& path) {
  struct stat st {};
  // A file that stat cannot reach gets the default stamp, so two failed checks compare equal and a
  // file that appears later does not.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::int64_t nanos(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

struct TemplateCache::Impl {
  struct Entry {
    std::vector<Stamp> stamps;
    std::shared_ptr<tmpl::Template> set;
    std::chrono::steady_clock::time_point checkedAt;  // when the stamps last matched
    std::list<std::string>::iterator lru;
  };
  mutable std::mutex mu;
  std::unordered_map<std::string, Entry> entries;
  std::list<std::string> order;  // most recently used first
  std::size_t builds = 0;
};

std::shared_ptr<TemplateCache::Impl> TemplateCache::makeImpl() {
  return std::make_shared<Impl>();
}

std::expected<std::shared_ptr<tmpl::Template>, std::string> TemplateCache::get(
    std::span<const std::string> files, const tmpl::FuncMap& funcs) {
  std::string key;
  // The NUL after each path keeps apart lists that would join to the same text: {"a", "bc"} and
  // {"ab", "c"} give different keys.
  for (const auto& f : files) key.append(f).push_back('\0');
  auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->entries.find(key);
    if (it != impl_->entries.end() && now - it->second.checkedAt < checkInterval_) {
      // splice moves the node without invalidating iterators, so the stored lru stays good.
      impl_->order.splice(impl_->order.begin(), impl_->order, it->second.lru);
      return it->second.set;
    }
  }
  std::vector<Stamp> stamps;
  stamps.reserve(files.size());
  for (const auto& f : files) stamps.push_back(stampOf(f));
  {
    std::lock_guard lock(impl_->mu);
    // Looked up again, since another thread may have replaced or evicted the entry while the lock
    // was free for stat.
    auto it = impl_->entries.find(key);
    if (it != impl_->entries.end()) {
      if (it->second.stamps == stamps) {
        it->second.checkedAt = now;
        impl_->order.splice(impl_->order.begin(), impl_->order, it->second.lru);
        return it->second.set;
      }
      impl_->order.erase(it->second.lru);
      impl_->entries.erase(it);
    }
  }

  // Built outside the lock: other sets stay available meanwhile. The stamps were taken
  // before reading, so a change during the build shows as a changed stamp next time.
  timespec wall{};
  // File times are wall-clock times, so the steady `now` cannot be compared with them.
  clock_gettime(CLOCK_REALTIME, &wall);
  auto set = std::make_shared<tmpl::Template>("_base.html");
  set->funcs(funcs);
  std::vector<std::string> paths(files.begin(), files.end());
  if (auto parsed = set->parseFiles(paths); !parsed) return std::unexpected(parsed.error());
  // Escaped now, before any thread executes it. An escaping error stays with the set and
  // is what every execution reports, as the first execution would have.
  (void)set->escape();

  bool racy = false;
  // With a two-second window, a file modified 1.5 s before `wall` makes the set racy; so does a
  // time in the future, whose difference is negative.
  for (const auto& s : stamps)
    if (!s.exists || nanos(wall) - nanos(s.mtime) < racyNanos_ ||
        nanos(wall) - nanos(s.ctime) < racyNanos_)
      racy = true;
  std::lock_guard lock(impl_->mu);
  ++impl_->builds;
  if (racy) return set;
  // Another thread may have stored this key during the build. Its list node must go as well, or
  // `order` would hold the key twice.
  if (auto it = impl_->entries.find(key); it != impl_->entries.end()) {
    impl_->order.erase(it->second.lru);
    impl_->entries.erase(it);
  }
  while (impl_->entries.size() >= maxSets_ && !impl_->order.empty()) {
    impl_->entries.erase(impl_->order.back());
    impl_->order.pop_back();
  }
  impl_->order.push_front(key);
  impl_->entries.emplace(key, Impl::Entry{std::move(stamps), set, now, impl_->order.begin()});
  return set;
}

std::size_t TemplateCache::size() const {
  std::lock_guard lock(impl_->mu);
  return impl_->entries.size();
}

std::size_t TemplateCache::builds() const {
  std::lock_guard lock(impl_->mu);
  return impl_->builds;
}

}  // namespace view
