#include <mutex>
#include <unordered_map>

#include "store/store.hpp"

namespace store {
namespace {

using SteadyClock = std::chrono::steady_clock;

class MemoryStore final : public Store {
 public:
  Count read(std::string_view key) override {
    std::lock_guard lock(mu_);
    auto it = live(key);
    if (it == entries_.end()) return {};
    return {it->second.value, std::chrono::ceil<std::chrono::seconds>(it->second.expiry -
                                                                       SteadyClock::now())};
  }
  void increment(std::string_view key, std::chrono::seconds window) override {
    std::lock_guard lock(mu_);
    auto it = live(key);
    if (it != entries_.end()) {
      ++it->second.value;
      return;
    }
    insert(key, {1, SteadyClock::now() + window});
  }
  void remove(std::string_view key) override {
    std::lock_guard lock(mu_);
    entries_.erase(std::string(key));
  }
  void raise(std::string_view key, std::chrono::seconds ttl) override {
    std::lock_guard lock(mu_);
    insert(key, {1, SteadyClock::now() + ttl});
  }
  bool raised(std::string_view key) override {
    std::lock_guard lock(mu_);
    return live(key) != entries_.end();
  }
  bool reachable() override { return true; }

 private:
  struct Entry {
    std::int64_t value;
    SteadyClock::time_point expiry;
  };
  // Past this many live entries new ones are not kept: a flood of made-up accounts
  // cannot take the process's memory.
  static constexpr std::size_t kMaxEntries = 1'000'000;

  std::unordered_map<std::string, Entry>::iterator live(std::string_view key) {
    auto it = entries_.find(std::string(key));
    if (it != entries_.end() && it->second.expiry <= SteadyClock::now()) {
      entries_.erase(it);
      return entries_.end();
    }
    return it;
  }
  void insert(std::string_view key, Entry e) {
    if (++writes_ % 1024 == 0 || entries_.size() >= kMaxEntries) sweep();
    if (entries_.size() >= kMaxEntries && !entries_.contains(std::string(key))) return;
    entries_[std::string(key)] = e;
  }
  void sweep() {
    auto now = SteadyClock::now();
    std::erase_if(entries_, [now](const auto& kv) { return kv.second.expiry <= now; });
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t writes_ = 0;
};

}  // namespace

std::unique_ptr<Store> makeMemoryStore() {
  return std::make_unique<MemoryStore>();
}

}  // namespace store
