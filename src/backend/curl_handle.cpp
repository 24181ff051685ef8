#include "backend/curl_handle.hpp"

#include <mutex>
#include <vector>

namespace backend {
namespace {

struct Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* userp) {
  static_cast<Share*>(userp)->locks[data].lock();
}
void unlockShare(CURL*, curl_lock_data data, void* userp) {
  static_cast<Share*>(userp)->locks[data].unlock();
}

// Set up once per process and never torn down: transfers still running at exit may use
// it until the end.
Share* processShare() {
  static Share* share = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return static_cast<Share*>(nullptr);
    auto* s = new Share;
    s->handle = curl_share_init();
    if (s->handle) {
      curl_share_setopt(s->handle, CURLSHOPT_LOCKFUNC, lockShare);
      curl_share_setopt(s->handle, CURLSHOPT_UNLOCKFUNC, unlockShare);
      curl_share_setopt(s->handle, CURLSHOPT_USERDATA, s);
      curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
      curl_share_setopt(s->handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    return s;
  }();
  return share;
}

// Handles of finished calls; a burst's worth is kept, the rest cleaned up.
constexpr std::size_t kKeptHandles = 256;
std::mutex keptMu;
std::vector<CURL*>& kept() {
  static auto* handles = new std::vector<CURL*>;  // outlives calls still running at exit
  return *handles;
}

}  // namespace

void EasyReturn::operator()(CURL* h) const {
  {
    std::lock_guard lock(keptMu);
    if (kept().size() < kKeptHandles) {
      kept().push_back(h);
      return;
    }
  }
  curl_easy_cleanup(h);
}

EasyHandle takeEasyHandle() {
  Share* share = processShare();
  if (!share) return nullptr;
  CURL* h = nullptr;
  {
    std::lock_guard lock(keptMu);
    if (!kept().empty()) {
      h = kept().back();
      kept().pop_back();
    }
  }
  if (h)
    curl_easy_reset(h);  // fresh options, kept caches
  else
    h = curl_easy_init();
  if (h && share->handle) curl_easy_setopt(h, CURLOPT_SHARE, share->handle);
  return EasyHandle(h);
}

}  // namespace backend
