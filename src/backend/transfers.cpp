#include "backend/transfers.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/fibers.hpp"
#include "core/log.hpp"

namespace backend {
namespace {

using Clock = std::chrono::steady_clock;

// The transfers of one performAll, ended when the last of them ends.
struct Group {
  std::size_t left = 0;  // touched on the loop thread only, once handed over
  core::Resume resume;
};

struct Job {
  Transfer* transfer = nullptr;
  Group* group = nullptr;
  Clock::time_point queuedAt{};
  // The group's next transfer, queued once this one's request goes out: the calls run
  // at once yet reach the backend in the order given.
  Job* next = nullptr;
  class Loop* loop = nullptr;
  void releaseNext();
};

// Connections kept per portal when its limit is unknown (no limit).
constexpr std::size_t kDefaultKeptConnections = 64;

class Loop {
 public:
  Loop() : multi_(curl_multi_init()) {
    if (multi_) std::thread([this] { run(); }).detach();
  }
  bool ready() const { return multi_ != nullptr; }

  // The jobs of one group, in order.
  void submit(std::vector<Job*> jobs) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      jobs[i]->loop = this;
      if (i + 1 < jobs.size()) jobs[i]->next = jobs[i + 1];
    }
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(jobs.front());
      waiting_ += jobs.size();
    }
    curl_multi_wakeup(multi_);
  }

  // Called by curl on the loop thread just before a request is sent.
  static int requestGoesOut(void* clientp, char*, char*, int, int) {
    static_cast<Job*>(clientp)->releaseNext();
    return CURL_PREREQFUNC_OK;
  }
  TransferCounts counts() const { return {running_.load(), waiting_.load()}; }

 private:
  struct PortalQueue {
    std::size_t running = 0;
    std::size_t limit = 0;
    std::deque<Job*> waiting;
  };

  void finish(Job* job, CURLcode result, bool timedOut) {
    if (job->next) released_.push_back(std::exchange(job->next, nullptr));
    job->transfer->result = result;
    job->transfer->queueTimedOut = timedOut;
    Group* g = job->group;
    // The caller's fiber may run (and drop the group) as soon as it is resumed.
    if (--g->left == 0) {
      auto resume = std::move(g->resume);
      resume();
    }
  }

  void keepConnections() {
    std::size_t total = 0;
    for (const auto& [key, q] : portals_) total += q.limit ? q.limit : kDefaultKeptConnections;
    total = std::max<std::size_t>(total, 16);
    if (total != keptConnections_) {
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, static_cast<long>(total));
      keptConnections_ = total;
    }
  }

  // Queues what arrived; ends waits past their time; starts what the limits allow.
  void admit() {
    std::vector<Job*> arrived;
    {
      std::lock_guard lock(mu_);
      arrived.swap(incoming_);
    }
    auto now = Clock::now();
    for (Job* job : released_) {
      job->queuedAt = now;  // its wait for a slot begins now
      arrived.push_back(job);
    }
    released_.clear();
    bool limitsChanged = false;
    for (Job* job : arrived) {
      auto& q = portals_[job->transfer->portal];
      if (q.limit != job->transfer->maxInFlight) {
        q.limit = job->transfer->maxInFlight;
        limitsChanged = true;
      }
      q.waiting.push_back(job);
    }
    if (limitsChanged) keepConnections();
    for (auto& [key, q] : portals_) {
      while (!q.waiting.empty() && (q.limit == 0 || q.running < q.limit)) {
        Job* job = q.waiting.front();
        q.waiting.pop_front();
        --waiting_;
        job->transfer->waited = now - job->queuedAt;
        curl_easy_setopt(job->transfer->easy, CURLOPT_PRIVATE, job);
        curl_easy_setopt(job->transfer->easy, CURLOPT_PREREQFUNCTION, &Loop::requestGoesOut);
        curl_easy_setopt(job->transfer->easy, CURLOPT_PREREQDATA, job);
        if (curl_multi_add_handle(multi_, job->transfer->easy) != CURLM_OK) {
          finish(job, CURLE_FAILED_INIT, false);
          continue;
        }
        ++q.running;
        ++running_;
      }
      // Waits end in order of arrival: each portal's queue time is one setting.
      while (!q.waiting.empty()) {
        Job* job = q.waiting.front();
        auto timeout = job->transfer->queueTimeout;
        if (timeout.count() == 0 || now - job->queuedAt < timeout) break;
        q.waiting.pop_front();
        --waiting_;
        job->transfer->waited = now - job->queuedAt;
        finish(job, CURLE_OK, true);
      }
    }
  }

  // Milliseconds until the first wait ends, at most a second.
  int nextDeadline() const {
    auto now = Clock::now();
    auto soonest = now + std::chrono::seconds(1);
    for (const auto& [key, q] : portals_) {
      if (q.waiting.empty()) continue;
      const Transfer* t = q.waiting.front()->transfer;
      if (t->queueTimeout.count() > 0)
        soonest = std::min(soonest, q.waiting.front()->queuedAt + t->queueTimeout);
    }
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, 1000));
  }

  void run() {
    for (;;) {
      admit();
      int still = 0;
      curl_multi_perform(multi_, &still);
      bool freed = false;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode result = msg->data.result;
        Job* job = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&job));
        curl_multi_remove_handle(multi_, easy);
        --portals_[job->transfer->portal].running;
        --running_;
        freed = true;
        finish(job, result, false);
      }
      if (freed || !released_.empty()) continue;  // start the next at once
      curl_multi_poll(multi_, nullptr, 0, nextDeadline(), nullptr);
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<Job*> incoming_;
  std::atomic<std::size_t> running_{0}, waiting_{0};
  // Loop thread only.
  friend struct Job;
  std::vector<Job*> released_;
  std::map<std::string, PortalQueue> portals_;
  std::size_t keptConnections_ = 0;
};

void Job::releaseNext() {
  if (next) loop->released_.push_back(std::exchange(next, nullptr));
}

// Started on first use and never stopped: calls may still run while the process exits.
Loop& loop() {
  static Loop* instance = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return new Loop;
  }();
  return *instance;
}

}  // namespace

void performAll(std::span<Transfer* const> transfers) {
  if (transfers.empty()) return;
  Loop& l = loop();
  if (!l.ready()) {
    for (Transfer* t : transfers) t->result = CURLE_FAILED_INIT;
    return;
  }
  Group group;
  group.left = transfers.size();
  std::vector<Job> jobs(transfers.size());
  std::vector<Job*> handed;
  auto now = Clock::now();
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    jobs[i] = Job{transfers[i], &group, now};
    handed.push_back(&jobs[i]);
  }
  core::waitFor([&](core::Resume resume) {
    group.resume = std::move(resume);
    l.submit(std::move(handed));
  });
}

TransferCounts transferCounts() {
  return loop().counts();
}

}  // namespace backend
