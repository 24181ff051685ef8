#include "backend/curl_handle.hpp"

#include <memory>
#include <mutex>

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

// Set up once per process and never torn down: easy handles of threads still running
// at exit may use it until the end.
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

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

CURL* threadCurlHandle() {
  Share* share = processShare();
  if (!share) return nullptr;
  thread_local std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (easy) {
    curl_easy_reset(easy.get());  // fresh options, kept connection and caches
    if (share->handle) curl_easy_setopt(easy.get(), CURLOPT_SHARE, share->handle);
  }
  return easy.get();
}

}  // namespace backend
