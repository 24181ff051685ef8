#include <map>
#include <optional>
#include <string>

#include "backend/client.hpp"
#include "core/log.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/remember.hpp"
#include "pages/page_builder.hpp"
#include "pages/request_log.hpp"
#include "tmpl/value.hpp"

namespace pages {
namespace {

void addIfSet(backend::Params& updates, const std::string& param, std::string value) {
  if (!value.empty()) updates[param] = std::move(value);
}

// The update set of one submitted change, by the form's "type".
backend::Params buildUpdates(http::Request& r, const User& user, const std::string& updateType) {
  backend::Params updates{{"mode", "updatecustomer"}, {"account", user.Account}};
  if (updateType == "passwdUpdate") {
    std::string newPasswd = r.formValue("newPasswd");
    std::string confirmPasswd = r.formValue("confirmPasswd");
    if (!newPasswd.empty() && !confirmPasswd.empty() && newPasswd == confirmPasswd)
      updates["passwd"] = std::move(newPasswd);
  } else if (updateType == "billingUpdate") {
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
  std::map<std::string, tmpl::Value> entries;
  for (const auto& [key, value] : updates)
    entries.emplace(key, tmpl::Value::string(backend::isMaskedParam(key) ? "***" : value));
  return core::formatValue("%#v", tmpl::Value::map(std::move(entries), "map[string]string"));
}

// Why a password change cannot succeed, or nothing. Sending it anyway would update
// nothing, report success and sign the customer out with the old password still valid.
std::optional<std::string> passwordChangeProblem(http::Request& r) {
  std::string newPasswd = r.formValue("newPasswd");
  std::string confirmPasswd = r.formValue("confirmPasswd");
  if (newPasswd.empty() || confirmPasswd.empty())
    return "Enter the new password in both fields.";
  if (newPasswd != confirmPasswd) return "The new password and its confirmation do not match.";
  return std::nullopt;
}

void applyChange(const Context& app, http::ResponseWriter& w, http::Request& r, const User& user) {
  std::string updateType = r.formValue("type");
  if (updateType == "passwdUpdate") {
    if (auto problem = passwordChangeProblem(r)) {
      core::logHandler("warn", "password change not sent: " + *problem);
      if (!storeMessage(w, r, keys::settingsError, *problem, "failed writing to session: ")) return;
      http::redirect(w, r, "/settings", 303);
      return;
    }
  }
  backend::Params updates = buildUpdates(r, user, updateType);
  core::logHandler("debug", "sending " + core::logSafe(printUpdates(updates)) + " to Plenx");

  auto reply = callBackend(app, user, updates);
  if (!reply && endRefusedSession(app, w, r, reply.error())) return;
  std::optional<std::string> err;
  if (!reply) err = reply.error().text;
  bool stored;
  if (err) {
    core::logHandler("error",
                     "failed updating customer account information: " + core::logSafe(*err));
    bool busy = reply.error().kind == backend::BackendError::Kind::Busy;
    stored = storeMessage(w, r, keys::settingsError,
                          busy ? std::string(kBackendBusyMessage)
                               : "Failed updating account settings, please try again later.",
                          "failed writing to session: ");
  } else {
    stored = storeMessage(w, r, keys::settingsSuccess, "Account updated successfully",
                          "failed writing to session: ");
  }
  if (!stored) return;

  core::logHandler("debug", "updateType = " + core::logSafe(updateType) +
                                "\terr = " + (err ? core::logSafe(*err) : "<nil>"));

  // A new password invalidates the session's credentials: sign in again.
  if (updateType == "passwdUpdate" && !err) {
    logoutHandler(app, w, r);
    return;
  }
  http::redirect(w, r, "/settings", 303);
}

void showPage(const Context& app, http::ResponseWriter& w, http::Request& r, const User& user) {
  backend::Params params{
      {"mode", "balance"}, {"account", user.Account}, {"serialnumber", user.SerialNumber}};
  auto reply = callAsUser(app, w, r, user, params);
  if (!reply) return;

  view::Items items = pageItems(app);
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

  renderPage(app, w, PageSet::Settings, user.Portal, makePage(std::move(items), true));
}

}  // namespace

void settingsHandler(const Context& app, http::ResponseWriter& w, http::Request& r) {
  auto user = requireUser(app, w, r);
  if (!user) return;
  logMethodRequest(r);
  if (r.method == "POST") {
    applyChange(app, w, r, *user);
  } else {
    showPage(app, w, r, *user);
  }
}

}  // namespace pages
