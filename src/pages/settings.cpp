/*
 * Serves the account settings page: a POST checks and sends one change to the backend, any other
 * method fetches the customer's record and renders it. A change passes from the form's type
 * through the password check, the update set and a masked debug line to the backend. Its outcome
 * is stored as a message under a key that the page view reads after the redirect. A successful
 * password change ends in a sign-out instead of that redirect.
 */
#include <map>
#include <optional>
#include <string>

#include "backend/backend.hpp"
#include "backend/mask.hpp"
#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/page_builder.hpp"
#include "pages/remember.hpp"
#include "pages/request_log.hpp"
#include "tmpl/printf.hpp"
#include "tmpl/value.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

// A blank form field leaves its parameter out of the set instead of sending an empty string: an
// empty phone-1 gives no phone1 entry, while "555" gives phone1=555.
void addIfSet(backend::Params& updates, const std::string& param, std::string value) {
  if (!value.empty()) updates[param] = std::move(value);
}

// The update set of one submitted change, by the form's "type".
backend::Params buildUpdates(http::Request& r, const User& user, const std::string& updateType) {
  // Both entries are in the set whatever the type; a type that matches no branch below adds
  // nothing to them.
  backend::Params updates{{"mode", "updatecustomer"}, {"account", user.Account}};
  if (updateType == "passwdUpdate") {
    std::string newPasswd = r.formValue("newPasswd");
    std::string confirmPasswd = r.formValue("confirmPasswd");
    // Holds the same rule as checkPasswordChange, so passwd enters the set only for two equal,
    // non-empty values even if a caller has skipped that check.
    if (!newPasswd.empty() && !confirmPasswd.empty() && newPasswd == confirmPasswd)
      updates["passwd"] = std::move(newPasswd);
  } else if (updateType == "billingUpdate") {
    // The two text fields are skipped when blank, but the three flags below are sent each time. A
    // browser omits an unticked box from the form, so without the explicit "0" switching a notice
    // off would never reach the backend.
    addIfSet(updates, "invto", r.formValue("invoice"));
    addIfSet(updates, "notifydays", r.formValue("notifydays"));
    // A check box counts as ticked whenever the browser sent it with any value.
    updates["emailnotify"] = r.formValue("notifyEmail").empty() ? "0" : "1";
    updates["smsnotify"] = r.formValue("notifyText").empty() ? "0" : "1";
    updates["phonenotify"] = r.formValue("notifyIRV").empty() ? "0" : "1";
  } else if (updateType == "contactUpdate") {
    addIfSet(updates, "phone1", r.formValue("phone-1"));
    addIfSet(updates, "phone2", r.formValue("phone-2"));
    addIfSet(updates, "sms1", r.formValue("sms-1"));
    addIfSet(updates, "sms2", r.formValue("sms-2"));
    addIfSet(updates, "email1", r.formValue("email-1"));
    addIfSet(updates, "email2", r.formValue("email-2"));
  }
  return updates;
}

// The update set as Go prints a map[string]string with %#v, the new password and the
// contact fields masked.
std::string printUpdates(const backend::Params& updates) {
  // Values are masked while the map is filled, so the formatter never receives the real ones. A
  // set with a masked key keeps that key in the log line and shows "***" beside it.
  std::map<std::string, tmpl::Value> entries;
  for (const auto& [key, value] : updates)
    entries.emplace(key, tmpl::Value::string(backend::isMaskedParam(key) ? "***" : value));
  return tmpl::formatValue("%#v", tmpl::Value::map(std::move(entries), "map[string]string"));
}

// Whether a password change can succeed, or why not. Sending it anyway would update
// nothing, report success and sign the customer out with the old password still valid.
std::expected<void, std::string> checkPasswordChange(http::Request& r) {
  std::string newPasswd = r.formValue("newPasswd");
  std::string confirmPasswd = r.formValue("confirmPasswd");
  // Emptiness is tested before equality: two blank fields are equal and would otherwise pass as a
  // match.
  if (newPasswd.empty() || confirmPasswd.empty())
    return std::unexpected(std::string(N_("Enter the new password in both fields.")));
  if (newPasswd != confirmPasswd)
    return std::unexpected(std::string(N_("The new password and its confirmation do not match.")));
  return {};
}

Outcome applyChange(const Context& app, http::Request& r, const User& user) {
  std::string updateType = r.formValue("type");
  if (updateType == "passwdUpdate") {
    // Runs before the update set is built, so a refused change makes no backend call and the
    // customer stays signed in, with the reason shown on the settings page.
    if (auto change = checkPasswordChange(r); !change) {
      core::logHandler("warn", "password change not sent: " + change.error());
      return Redirect("/settings", {{keys::settingsError, change.error(), kFailedWriting}});
    }
  }
  backend::Params updates = buildUpdates(r, user, updateType);
  core::logHandler("debug", "sending " + core::logSafe(printUpdates(updates)) + " to Plenx");

  auto reply = callBackend(app, user, updates);
  // keepSession decides whether the error ends the request. If it returns an answer, that goes out
  // at once and no settings message is stored; otherwise the error is reported below as a failed
  // update.
  if (!reply)
    if (auto kept = keepSession(app, r, reply.error()); !kept) return kept.error();
  std::optional<std::string> err;
  if (!reply) err = reply.error().text;
  Message outcome;
  if (err) {
    core::logHandler("error",
                     "failed updating customer account information: " + core::logSafe(*err));
    // Reading reply.error() is valid here because err is set only when reply holds no value.
    bool busy = reply.error().kind == backend::BackendError::Kind::Busy;
    outcome = {keys::settingsError,
               busy ? std::string(kBackendBusyMessage)
                    : N_("Failed updating account settings, please try again later."),
               kFailedWriting};
  } else {
    outcome = {keys::settingsSuccess, N_("Account updated successfully"), kFailedWriting};
  }
  // Stored before the debug line, and before a sign-out that may follow.
  if (auto stored = storeMessage(r, outcome); !stored) return stored.error();

  core::logHandler("debug", "updateType = " + core::logSafe(updateType) +
                                "\terr = " + (err ? core::logSafe(*err) : "<nil>"));

  // A new password invalidates the session's credentials: sign in again.
  if (updateType == "passwdUpdate" && !err) return logoutHandler(app, r);
  // Failed password changes and the other types end here; the browser then loads the page afresh
  // and showPage picks up the stored message.
  return Redirect("/settings");
}

Outcome showPage(const Context& app, http::Request& r, const User& user) {
  backend::Params params{
      {"mode", "balance"}, {"account", user.Account}, {"serialnumber", user.SerialNumber}};
  // On failure the error is already a finished answer, so it is returned as it stands, with no
  // error kind to weigh as in applyChange.
  auto reply = callAsUser(app, r, user, params);
  if (!reply) return reply.error();

  view::Items items = pageItems(app);
  // Taken only once the backend has replied: the early return above leaves both messages stored
  // for a later view.
  items.ErrorMessage = takeMessage(r, keys::settingsError);
  items.SuccessMessage = takeMessage(r, keys::settingsSuccess);
  items.Name = reply->Name;
  items.Account = reply->Account;
  items.SerialNumber = reply->SerialNumber;
  items.Com = reply->Com;
  items.Phone1 = reply->Phone1;
  items.Phone2 = reply->Phone2;
  items.SMS1 = reply->SMS1;
  items.SMS2 = reply->SMS2;
  items.Email1 = reply->Email1;
  items.Email2 = reply->Email2;
  items.InvTo = reply->InvTo;
  items.NotifyDays = reply->NotifyDays;
  items.EmailNotify = reply->EmailNotify;
  items.SMSNotify = reply->SMSNotify;
  items.PhoneNotify = reply->PhoneNotify;
  items.Contract = reply->Contract;
  items.LocName = reply->LocName;

  return Show{user.Portal, makePage(std::move(items), true)};
}

}  // namespace

Outcome settingsHandler(const Context& app, http::Request& r, const User& user) {
  logMethodRequest(r);
  if (r.method == "POST") {
    return applyChange(app, r, user);
  } else {
    return showPage(app, r, user);
  }
}

}  // namespace pages
