// The in-process store. Counts sit in insertion order, so expired ones leave from the
// front and, when the table is full, the oldest one goes: every operation is constant
// time (amortised), whatever a flood has put in. Flags sit in expiry order and are never
// dropped before their time.
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index_container.hpp>
#include <mutex>

#include "store/store.hpp"

namespace store {
namespace {

namespace mi = boost::multi_index;
using TimePoint = std::chrono::steady_clock::time_point;

struct Entry {
  std::string key;
  std::int64_t value;
  TimePoint expiry;
};

// Looked up by string_view without building a string.
struct KeyHash {
  std::size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
};
struct KeyEqual {
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct ByKey {};
struct ByAge {};
struct ByExpiry {};

using Counts = mi::multi_index_container<
    Entry, mi::indexed_by<mi::hashed_unique<mi::tag<ByKey>, mi::member<Entry, std::string, &Entry::key>,
                                       KeyHash, KeyEqual>,
                          mi::sequenced<mi::tag<ByAge>>>>;
using Flags = mi::multi_index_container<
    Entry,
    mi::indexed_by<mi::hashed_unique<mi::tag<ByKey>, mi::member<Entry, std::string, &Entry::key>,
                                       KeyHash, KeyEqual>,
                   mi::ordered_non_unique<mi::tag<ByExpiry>,
                                          mi::member<Entry, TimePoint, &Entry::expiry>>>>;

class MemoryStore final : public Store {
 public:
  explicit MemoryStore(MemoryOptions options) : options_(std::move(options)) {
    if (options_.maxCounts == 0) options_.maxCounts = 1;
  }

  Count read(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto now = clock();
    auto it = liveCount(key, now);
    if (it == counts_.end()) return {};
    return {it->value, left(it->expiry, now)};
  }

  Count increment(std::string_view key, std::chrono::seconds window) override {
    std::lock_guard lock(mu_);
    auto now = clock();
    if (auto it = liveCount(key, now); it != counts_.end()) {
      counts_.modify(it, [](Entry& e) { ++e.value; });
      return {it->value, left(it->expiry, now)};
    }
    auto& age = counts_.get<ByAge>();
    while (!age.empty() && age.front().expiry <= now) age.pop_front();
    if (counts_.size() >= options_.maxCounts) age.pop_front();
    age.push_back(Entry{std::string(key), 1, now + window});
    return {1, window};
  }

  void decrement(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = liveCount(key, clock());
    if (it != counts_.end() && it->value > 0) counts_.modify(it, [](Entry& e) { --e.value; });
  }

  void remove(std::string_view key) override {
    std::lock_guard lock(mu_);
    if (auto it = counts_.find(key); it != counts_.end()) counts_.erase(it);
  }

  void raise(std::string_view key, std::chrono::seconds ttl) override {
    std::lock_guard lock(mu_);
    auto now = clock();
    dropExpiredFlags(now);
    auto expiry = now + ttl;
    if (auto it = flags_.find(key); it != flags_.end()) {
      if (it->expiry < expiry) flags_.modify(it, [&](Entry& e) { e.expiry = expiry; });
      return;
    }
    // Past maxFlags too: a revocation is never forgotten. roomForFlags() stops new
    // sessions before that, so only sessions already handed out can add more.
    flags_.insert(Entry{std::string(key), 1, expiry});
  }

  bool raised(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = flags_.find(key);
    return it != flags_.end() && it->expiry > clock();
  }

  bool roomForFlags() override {
    std::lock_guard lock(mu_);
    dropExpiredFlags(clock());
    return flags_.size() < options_.maxFlags;
  }

  bool reachable() override { return true; }

 private:
  TimePoint clock() const {
    return options_.clock ? options_.clock() : std::chrono::steady_clock::now();
  }
  static std::chrono::seconds left(TimePoint expiry, TimePoint now) {
    return std::chrono::ceil<std::chrono::seconds>(expiry - now);
  }

  // The live count under key, or end(); an expired one found on the way is dropped.
  Counts::iterator liveCount(std::string_view key, TimePoint now) {
    auto it = counts_.find(key);
    if (it != counts_.end() && it->expiry <= now) {
      counts_.erase(it);
      return counts_.end();
    }
    return it;
  }
  void dropExpiredFlags(TimePoint now) {
    auto& byExpiry = flags_.get<ByExpiry>();
    while (!byExpiry.empty() && byExpiry.begin()->expiry <= now) byExpiry.erase(byExpiry.begin());
  }

  MemoryOptions options_;
  std::mutex mu_;
  Counts counts_;
  Flags flags_;
};

}  // namespace

std::unique_ptr<Store> makeMemoryStore(MemoryOptions options) {
  return std::make_unique<MemoryStore>(std::move(options));
}

}  // namespace store
