// The backend client: one HTTPS GET per operation, JSON reply decoded into APIResponse.
// Pages reach it through backend::Backend (backend/backend.hpp).
#pragma once

#include <chrono>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backend/backend.hpp"
#include "backend/mask.hpp"
#include "core/config.hpp"

namespace backend {

// One per application, built from the configuration: the portals' addresses and the
// backend limits. Safe to share between threads. A call on a fiber suspends only the
// fiber while the transfer runs (backend/transfers.hpp); elsewhere it blocks the thread.
class Client final : public Backend {
 public:
  explicit Client(const core::config& cfg);

  // The request address (with user information) for an operation of a portal.
  std::string getAPIURL(std::string_view portal, std::string_view username,
                        std::string_view password, const Params& params) const;
  Reply sendAPIRequest(std::string_view portal, std::string_view username,
                       std::string_view password, const Params& params) const override;
  std::vector<Reply> sendAPIRequests(std::string_view portal, std::string_view username,
                                     std::string_view password,
                                     std::span<const Params> calls) const override;
  std::string portalURL(std::string_view portal) const override;

 private:
  struct Call;
  void prepare(Call& call, std::string_view portal, std::string_view username,
               std::string_view password, const Params& params) const;
  Reply finish(Call& call) const;
  // "HOST/ROOT/vending2.php?QUERY": the address after "https://" and the user information.
  std::string hostPathQuery(std::string_view portal, const Params& params) const;

  std::map<std::string, core::Portal, std::less<>> portals_;
  long connectTimeout_ = 0;  // seconds; 0: curl's default
  long timeout_ = 0;
  std::size_t maxReplyBytes_ = 0;
  std::size_t maxRecords_ = 0;  // per list in one reply; 0: no limit
  std::size_t maxInFlight_ = 0;  // calls per portal at once; 0: no limit
  std::chrono::milliseconds queueTimeout_{0};
};

}  // namespace backend
