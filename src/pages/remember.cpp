/*
 * Carries small pieces of state across redirects in the session: the page to return to after
 * sign-in, form fields, and a voucher receipt. Each has a writer that stores text and a taker that
 * removes it, and the takers check or parse what they get, falling back to a default or to
 * nothing. keepSession ties them together: when the backend refuses the credentials, it ends the
 * session, remembers the destination and sends the customer to sign in.
 */
#include "pages/remember.hpp"

#include <boost/json.hpp>

#include "core/log.hpp"
#include "pages/auth.hpp"
#include "pages/handlers.hpp"
#include "pages/messages.hpp"
#include "pages/routes.hpp"
#include "pages/throttle.hpp"
#include "session/session.hpp"
#include "view/i18n.hpp"
#include "view/text_forms.hpp"

namespace pages {
namespace {

// Kept values travel in the cookie, so each is bounded.
constexpr std::size_t kMaxKeptValue = 256;

constexpr std::string_view kSignInAgain =
    N_("Please sign in again: your password was changed or your sign-in is no longer valid.");

// Accepts a path on this site. Browsers read "//host" and "/\host" as another host, and control
// characters or backslashes may be rewritten by them, so these are refused; "/" alone passes.
bool plainLocal(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  if (p.size() > 1 && (p[1] == '/' || p[1] == '\\')) return false;
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  return true;
}

// Returns -1 for a character that is not a hex digit, which the caller treats as a malformed
// escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One round of percent-decoding; nullopt for a malformed escape.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Two characters must follow the percent sign. "%2F" has them and gives 2 * 16 + 15 = 47, a
    // slash; "%2" is cut short and fails.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment steps past the percent sign.
    i += 2;
  }
  return out;
}

}  // namespace

bool isLocalPath(std::string_view path) {
  // Decoded until stable, so "%252F" cannot hide a slash behind two rounds.
  std::string current(path);
  // Each round checks before decoding. "/%252Fhost" becomes "/%2Fhost", then "//host", which the
  // third round refuses.
  for (int round = 0; round < 4; ++round) {
    if (!plainLocal(current)) return false;
    if (current.find('%') == std::string::npos) return true;
    auto decoded = percentDecoded(current);
    // A literal percent sign fails as well: "/100%25" decodes to "/100%", whose last character is
    // no complete escape.
    if (!decoded) return false;
    current = std::move(*decoded);
  }
  // Still holding a percent sign after three decodings, the path is refused rather than followed
  // further.
  return false;
}

void rememberDestination(http::Request& r) {
  // Other paths store nothing, so a destination remembered earlier stays in place.
  if (!isAccountPage(r.path) || !isLocalPath(r.path)) return;
  (void)session::of(r).putString(keys::returnTo, r.path);
  if (r.method == "POST" && r.path == "/purchase")
    keepForm(r, keys::purchaseForm, kPurchaseKeptFields);
}

std::string takeDestination(http::Request& r) {
  std::string path = takeMessage(r, keys::returnTo);
  // Checked again on the way out, since the stored text becomes a redirect target. With nothing
  // stored the path is empty, fails the check and gives "/overview".
  return isLocalPath(path) && isAccountPage(path) ? path : std::string("/overview");
}

void keepForm(http::Request& r, std::string_view key, std::span<const std::string_view> fields) {
  boost::json::object o;
  for (std::string_view f : fields) {
    std::string v = r.formValue(f);
    // An overlong value is dropped whole, not cut: 256 bytes are kept, 257 are not. A shortened
    // value could pass for what the customer typed.
    if (v.size() > kMaxKeptValue) v.clear();
    if (!v.empty()) o[f] = v;
  }
  // With no value to keep, a form stored earlier under this key is left as it was.
  if (o.empty()) return;
  (void)session::of(r).putString(key, boost::json::serialize(o));
}

std::optional<std::map<std::string, std::string>> takeForm(http::Request& r, std::string_view key) {
  // The text is removed before it is parsed, so a broken entry is gone too and cannot fail again
  // on the next request.
  std::string text = takeMessage(r, key);
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [k, field] : v.get_object())
    if (field.is_string()) out.emplace(std::string(k), std::string(field.get_string()));
  return out;
}

OrAnswer<> keepSession(const Context& app, http::Request& r, const backend::BackendError& err) {
  // Only a 401 ends the session; other errors return success, and the caller must still handle
  // them.
  if (statusOf(err) != 401) return {};
  core::logHandler("warn", "backend refused the session's credentials, session ended: " +
                               core::logSafe(err.text));
  // Revoking comes before clear(), while the session still holds its data.
  revokeSession(app, r);
  auto& s = session::of(r);
  (void)s.clear();
  (void)s.renewToken();
  // Must follow clear(), which would wipe the destination. The sign-in message is stored later
  // still, when answer() handles the redirect.
  rememberDestination(r);
  return std::unexpected(redirectWith("/", keys::loginMessage, std::string(kSignInAgain)));
}

void keepVoucherReceipt(http::Request& r, const backend::APIResponse& reply) {
  // With neither token nor amount there is nothing to show, and no entry is written.
  if (reply.STSToken.empty() && reply.Amount == 0) return;
  boost::json::object o;
  o["token"] = reply.STSToken;
  // A number with the symbols: the page it lands on prints it in its language.
  auto [pre, post] = moneySymbols(reply);
  o["amount"] = static_cast<double>(reply.Amount);
  o["pre"] = pre;
  o["post"] = post;
  o["transaction"] = reply.Transaction;
  (void)session::of(r).putString(keys::voucherReceipt, boost::json::serialize(o));
}

std::optional<view::Receipt> takeVoucherReceipt(http::Request& r) {
  std::string text = takeMessage(r, keys::voucherReceipt);
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  auto v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) return std::nullopt;
  const auto& o = v.get_object();
  view::Receipt receipt;
  if (const auto* t = o.if_contains("token"); t && t->is_string()) receipt.Token = t->get_string();
  // Reads "pre" and "post" from the same object, so the amount is printed in the current language
  // with the symbols kept beside it.
  receipt.Amount = keptMoney(o, "amount");
  if (const auto* n = o.if_contains("transaction"); n && n->is_int64())
    receipt.Transaction = n->get_int64();
  return receipt;
}

// Turns a kept amount into display text. A missing key or a value of another type gives an empty
// string, and a missing symbol counts as empty, so 12.5 with no "pre" or "post" is printed without
// one.
std::string keptMoney(const boost::json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return {};
  // Kept before amounts were kept as numbers: already printed.
  if (v->is_string()) return std::string(v->get_string());
  if (!v->is_number()) return {};
  auto symbol = [&](std::string_view name) {
    const auto* s = o.if_contains(name);
    return s && s->is_string() ? std::string_view(s->get_string()) : std::string_view();
  };
  return view::formatMoney(view::currentLanguage(), v->to_number<double>(), symbol("pre"),
                           symbol("post"));
}

// Strips spaces and dashes from a voucher number: "1234-5678 90" becomes "1234567890". Any other
// character returns the input untouched, so "12a4" stays "12a4".
std::string voucherDigits(std::string_view typed) {
  std::string digits;
  for (char c : typed) {
    if (c == ' ' || c == '-') continue;
    if (c < '0' || c > '9') return std::string(typed);
    digits.push_back(c);
  }
  // Input made of separators alone, such as "--", is returned as typed instead of turning into an
  // empty string.
  return digits.empty() ? std::string(typed) : digits;
}

}  // namespace pages
