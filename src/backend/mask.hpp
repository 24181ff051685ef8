// What of a backend call may be logged: masked parameters, addresses and replies.
#pragma once

#include <string>
#include <string_view>

#include "backend/records.hpp"

namespace backend {

// Whether a query parameter's value is kept out of the log: the secrets ("passwd",
// "ccnum", "cccvv", "ccexpmth", "ccexpyr", "plenxcard") and personal data (the card
// holder's "ccname", "ccemail", "ccphone", "cczip"; the contact fields "email1/2",
// "phone1/2", "sms1/2" and the like). Names are matched without regard to case.
bool isMaskedParam(std::string_view name);

// The address (or any text quoting it) with the password and the values of the masked
// parameters replaced by "***".
std::string maskURL(std::string_view url);

// A reply as it may be logged: meter tokens and personal data (names, addresses,
// e-mail, phone and identity numbers, login names) replaced by "***", in the record and
// in its transactions.
APIResponse maskedForLog(const APIResponse& reply);

}  // namespace backend
