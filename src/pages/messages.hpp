// One-time messages between pages.
#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"
#include "pages/outcome.hpp"
#include "view/text_forms.hpp"

namespace pages {

// The session keys of the one-time messages, by the page that shows them.
namespace keys {
inline constexpr std::string_view loginMessage = "loginMessage";  // landing, as an error
inline constexpr std::string_view loginInfo = "loginIMessage";    // landing, as information
inline constexpr std::string_view overviewMessage = "overviewMessage";
inline constexpr std::string_view settingsError = "settingsError";
inline constexpr std::string_view settingsSuccess = "settingsSuccess";
inline constexpr std::string_view purchaseError = "errorMessage";
inline constexpr std::string_view purchaseSuccess = "successMessage";
inline constexpr std::string_view purchaseReceipt = "purchaseReceipt";
}  // namespace keys

// Back to the landing page with an error under "loginMessage", and the line logged
// once it is stored (the sign-in and reset forms' refusals).
Redirect backToLanding(std::string text, std::string level, std::string line);

// A change the backend had no room for (BackendMaxInFlight calls under way for all of
// BackendQueueTimeout) was never sent: the customer may simply try again.
inline constexpr std::string_view kBackendBusyMessage =
    N_("The account service is busy right now and nothing was sent. Please try again in a few "
       "moments.");

// Takes (reads and removes) a message; a failed take reads as no message.
std::string takeMessage(http::Request& r, std::string_view key);

}  // namespace pages
