// A backend for tests of page logic: replies given in advance, the calls it was asked
// recorded. It stands in only where the page's own decisions are under test; what the
// real client does on the wire is tested against the TLS demo backend.
//
//   auto fake = std::make_shared<testsupport::FakeBackend>();
//   fake->reply(backend::APIResponse{.Login = "alice"});
//   ... the page calls it ...
//   fake->calls()[0].params.at("mode")
#pragma once

#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/backend.hpp"

namespace testsupport {

class FakeBackend final : public backend::Backend {
 public:
  struct Call {
    std::string portal, username, password;
    backend::Params params;
  };

  // host: what portalURL gives for any portal.
  explicit FakeBackend(std::string host = "fake-backend.test") : host_(std::move(host)) {}

  // Queues the reply of the next call; a call with none queued fails as the real
  // client's would with nothing listening, so a missing reply shows in the test.
  void reply(backend::Reply r) {
    std::lock_guard lock(mu_);
    replies_.push_back(std::move(r));
  }
  void fail(backend::BackendError e) { reply(std::unexpected(std::move(e))); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Forgets the calls and the replies not yet taken.
  void reset() {
    std::lock_guard lock(mu_);
    calls_.clear();
    replies_.clear();
  }

  backend::Reply sendAPIRequest(std::string_view portal, std::string_view username,
                                std::string_view password,
                                const backend::Params& params) const override {
    std::lock_guard lock(mu_);
    calls_.push_back({std::string(portal), std::string(username), std::string(password), params});
    if (replies_.empty())
      return std::unexpected(backend::BackendError{
          .kind = backend::BackendError::Kind::Transport,
          .text = "failed making request to API at " + host_ + ": no reply queued"});
    auto r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  std::vector<backend::Reply> sendAPIRequests(std::string_view portal, std::string_view username,
                                              std::string_view password,
                                              std::span<const backend::Params> calls)
      const override {
    std::vector<backend::Reply> out;
    for (const auto& params : calls)
      out.push_back(sendAPIRequest(portal, username, password, params));
    return out;
  }
  std::string portalURL(std::string_view) const override { return host_; }

 private:
  std::string host_;
  mutable std::mutex mu_;
  mutable std::deque<backend::Reply> replies_;
  mutable std::vector<Call> calls_;
};

}  // namespace testsupport
