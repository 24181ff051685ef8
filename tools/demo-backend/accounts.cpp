/*
 * Serves a prepaid-electricity vending backend from memory. DemoData::load reads a JSON file and
 * parse turns it into portals, each with accounts, vouchers, a tariff and a transaction counter,
 * while daily usage is generated rather than stored. After that, handle picks the portal from the
 * request path, takes the mutex, checks the credentials and passes control to one operation per
 * mode. The operations change accounts, vouchers and the random generator in place and rely on the
 * lock handle holds. Changes are not written back, so loading the file again restores its
 * passwords, balances and unused vouchers.
 */
#include "accounts.hpp"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "json_text.hpp"

namespace demo {
namespace {

namespace json = boost::json;
using Params = std::map<std::string, std::string>;

// Validation failures inside parse(); never leaves this file.
struct DataError {
  // Holds the JSON path as well as the reason, as in portals.x.accounts[0]: missing "login"; load
  // puts the file name in front.
  std::string message;
};

// The fixed layout matters to balanceDetail, which cuts the month from characters 0 to 6 and the
// day from 8 and 9.
std::string formatDate(std::chrono::sys_days d) {
  std::chrono::year_month_day ymd{d};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Gives UTC, so times of new payments line up with the UTC dates that formatDate makes for loaded
// ones.
std::string formatTime(std::chrono::sys_seconds t) {
  std::time_t tt = t.time_since_epoch().count();
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Halves go away from zero: 12.346 becomes 1234.6, then 1235, then 12.35.
double round2(double v) {
  return std::round(v * 100.0) / 100.0;
}

// Stable pseudo-random number in [0, 1) for a (seed, day) pair, so a calendar day keeps
// its usage across restarts.
double dayNoise(std::uint64_t seed, std::int64_t day) {
  // Unsigned arithmetic wraps by definition, so overflow here is part of the mixing and a day
  // before 1970 also converts without trouble.
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(day);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  // The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and 1.0 is never
  // reached.
  return static_cast<double>(z >> 11) / static_cast<double>(1ULL << 53);
}

// Lets phone and card numbers be compared whatever their punctuation: "+1 555-0100" and "1 (555)
// 0100" both become "15550100". Text without digits gives an empty string, which callers must
// treat as no number.
std::string digitsOf(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

// Empty text does not count as digits, although all_of alone would say it does.
bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares without an early exit, so timing says nothing about a password.
bool sameSecret(std::string_view a, std::string_view b) {
  // A length mismatch is recorded first, because the loop covers just a's characters: "ab" against
  // "abc" finds no differing byte but must still fail. Callers pass the supplied password as a, so
  // the loop length follows the request and not the stored value.
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
  }
  return diff == 0;
}

Reply jsonReply(int status, const json::object& o) {
  return Reply{status, toJsonText(o), {}};
}

Reply unauthorized() {
  return jsonReply(401, {{"error", 401}, {"message", "unauthorized"}});
}

// Rejected settings updates get HTTP 400 through this, whereas a declined card or an unknown
// voucher is answered with 200 and a nonzero error field.
Reply badRequest(std::string_view message) {
  return jsonReply(400, {{"status", "failed"}, {"error", 2}, {"message", message}});
}

// --- reading the data file -------------------------------------------------------------

const json::object& asObject(const json::value& v, const std::string& where) {
  // The result refers into v, so the parsed document must outlive it; parse keeps the root alive
  // until all portals are read.
  if (!v.is_object()) throw DataError{where + ": must be an object"};
  return v.get_object();
}

// A null pointer means the key is absent. A key present with JSON null gives a real pointer, which
// the readers below then reject by type.
const json::value* member(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->value();
}

// The required flag governs absence alone: an optional key with a non-string value still throws,
// and a required string may be empty unless the caller checks.
std::string readString(const json::object& o, std::string_view key, const std::string& where,
                       bool required = true) {
  const json::value* v = member(o, key);
  if (!v) {
    if (required) throw DataError{where + ": missing \"" + std::string(key) + "\""};
    return {};
  }
  if (!v->is_string()) throw DataError{where + ": \"" + std::string(key) + "\" must be a string"};
  return std::string(v->get_string());
}

// The JSON parser stores a number as int64, uint64 or double depending on how it is written and
// its size, so 5 and 5.0 arrive as different kinds and each must be accepted. The fallback applies
// to an absent key, not to one of the wrong type.
double readNumber(const json::object& o, std::string_view key, const std::string& where,
                  double fallback) {
  const json::value* v = member(o, key);
  if (!v) return fallback;
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  if (v->is_double() && std::isfinite(v->get_double())) return v->get_double();
  throw DataError{where + ": \"" + std::string(key) + "\" must be a number"};
}

// Takes JSON true or false and refuses 1 and 0, unlike the query parameters in updateCustomer,
// which take exactly "1" or "0".
bool readBool(const json::object& o, std::string_view key, const std::string& where) {
  const json::value* v = member(o, key);
  if (!v) return false;
  if (!v->is_bool())
    throw DataError{where + ": \"" + std::string(key) + "\" must be true or false"};
  return v->get_bool();
}

// Fills usage for the given number of days ending yesterday, and a meter reading for month starts
// inside that span. Day values depend on seed and date, so the same settings give the same use for
// a date on each load. Both lists end up latest first.
void generateUsage(Account& a, const json::object& u, const std::string& where,
                   std::chrono::sys_days today) {
  auto seed = static_cast<std::uint64_t>(readNumber(u, "seed", where, 1));
  int days = static_cast<int>(readNumber(u, "days", where, 120));
  if (days < 1 || days > 730) throw DataError{where + ": \"days\" must be 1 to 730"};
  double base = readNumber(u, "baseWh", where, 8000);
  double spread = readNumber(u, "spreadWh", where, 3000);
  double weekend = readNumber(u, "weekendWh", where, 0);
  double startReading = readNumber(u, "startReadingKWh", where, 10000);

  // Oldest first while building, so the meter reading can accumulate.
  std::vector<UsageDay> series;
  // The running meter keeps full precision and is rounded just when a reading is stored, so
  // rounding errors do not add up over the months.
  double meter = startReading;
  double lastReading = startReading;
  for (int i = days; i >= 1; --i) {
    auto day = today - std::chrono::days{i};
    std::chrono::year_month_day ymd{day};
    // Runs before the day's use is added, so the reading is the meter at midnight. The oldest day
    // is skipped because nothing has been used yet. A first reading can cover part of a month: a
    // series starting on 10 January gives 22 days of use on 1 February.
    if (static_cast<unsigned>(ymd.day()) == 1 && i != days) {
      a.readings.push_back(
          Reading{formatDate(day) + " 00:00:00", round2(meter), round2(meter - lastReading)});
      lastReading = meter;
    }
    std::chrono::weekday wd{day};
    // Stretches the noise from [0, 1) to [-1, 1). With the defaults 8000 and 3000, noise 0.75
    // gives 8000 + 3000 * 0.5 = 9500 Wh, and the range runs from 5000 up to just below 11000.
    double wh = base + spread * (2 * dayNoise(seed, day.time_since_epoch().count()) - 1);
    if (wd == std::chrono::Saturday || wd == std::chrono::Sunday) wh += weekend;
    // A spread wider than the base, or a negative weekend value, could push a day below zero;
    // clamping keeps the meter from running backwards.
    wh = std::max(0.0, std::round(wh));
    meter += wh / 1000.0;
    auto midnight = std::chrono::sys_seconds{day};
    series.push_back(UsageDay{midnight.time_since_epoch().count(), formatDate(day),
                              formatDate(day) + " 23:59:59", wh});
  }
  // balanceDetail stops after the first 60 entries and averages the first 30, so it needs the
  // newest day in front.
  std::reverse(series.begin(), series.end());
  std::reverse(a.readings.begin(), a.readings.end());
  a.usage = std::move(series);
}

// Needs p.tariff and p.nextTransaction set beforehand, since listed transactions are priced and
// numbered here. The counter belongs to the portal, so the next account continues where this one
// stopped.
Account readAccount(const json::value& v, const std::string& where, PortalData& p,
                    std::chrono::sys_days today) {
  const auto& o = asObject(v, where);
  Account a;
  a.account = readString(o, "account", where);
  a.password = readString(o, "password", where);
  a.login = readString(o, "login", where);
  a.phone = readString(o, "phone", where);
  a.name = readString(o, "name", where);
  a.locName = readString(o, "locname", where, false);
  a.locAddress1 = readString(o, "locaddress1", where, false);
  a.locAddress2 = readString(o, "locaddress2", where, false);
  a.contract = readString(o, "contract", where, false);
  a.serialNumber = readString(o, "serialnumber", where);
  a.wallet = readNumber(o, "wallet", where, 0);
  a.unitWallet = readNumber(o, "unitwallet", where, 0);
  a.arrearsBalance = readNumber(o, "arrearsbalance", where, 0);
  // readString guarantees that the keys exist, not that they have content, and these two are what
  // a login is checked against.
  if (a.account.empty() || a.password.empty()) {
    throw DataError{where + ": \"account\" and \"password\" must not be empty"};
  }

  if (const auto* s = member(o, "settings")) {
    std::string w = where + ".settings";
    const auto& so = asObject(*s, w);
    a.settings.phone1 = readString(so, "phone1", w, false);
    a.settings.phone2 = readString(so, "phone2", w, false);
    a.settings.sms1 = readString(so, "sms1", w, false);
    a.settings.sms2 = readString(so, "sms2", w, false);
    a.settings.email1 = readString(so, "email1", w, false);
    a.settings.email2 = readString(so, "email2", w, false);
    a.settings.invTo = readString(so, "invto", w, false);
    // Read as a double so that 2.5 can be seen and refused instead of being cut to 2.
    // updateCustomer enforces the same 0 to 127 range.
    double nd = readNumber(so, "notifydays", w, 0);
    if (nd < 0 || nd > 127 || nd != std::floor(nd)) {
      throw DataError{w + ": \"notifydays\" must be a whole number 0 to 127"};
    }
    a.settings.notifyDays = static_cast<int>(nd);
    a.settings.emailNotify = readBool(so, "emailnotify", w);
    a.settings.smsNotify = readBool(so, "smsnotify", w);
    a.settings.phoneNotify = readBool(so, "phonenotify", w);
  }

  // An account without a usage section still gets a series, built from generateUsage's defaults:
  // 120 days around 8000 Wh.
  json::object noUsage;
  const auto* u = member(o, "usage");
  generateUsage(a, u ? asObject(*u, where + ".usage") : noUsage, where + ".usage", today);

  if (const auto* ts = member(o, "transactions")) {
    if (!ts->is_array()) throw DataError{where + ".transactions: must be an array"};
    // Keeps the age beside the transaction, because numbers can be given out only once the whole
    // list is sorted by age.
    struct Pending {
      int daysAgo;
      Transaction t;
    };
    std::vector<Pending> pending;
    int i = 0;
    for (const auto& tv : ts->get_array()) {
      std::string w = where + ".transactions[" + std::to_string(i++) + "]";
      const auto& to = asObject(tv, w);
      double daysAgo = readNumber(to, "daysAgo", w, 0);
      // Checked before the conversion to int below. Fractions are then cut, so 2.9 counts as 2
      // both for the date and for sorting.
      if (daysAgo < 0 || daysAgo > 3650) throw DataError{w + ": \"daysAgo\" must be 0 to 3650"};
      std::string clock = readString(to, "time", w, false);
      if (clock.empty()) clock = "09:30:00";
      if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':') {
        throw DataError{w + ": \"time\" must be HH:MM:SS"};
      }
      Transaction t;
      t.amount = round2(readNumber(to, "amount", w, 0));
      t.stsToken = readString(to, "ststoken", w);
      // Same shape as the tokens newToken makes.
      if (t.stsToken.size() != 20 || !isDigits(t.stsToken)) {
        throw DataError{w + ": \"ststoken\" must be 20 digits"};
      }
      t.type = readString(to, "type", w, false);
      if (t.type.empty()) t.type = "CC";
      t.timestamp = formatDate(today - std::chrono::days{static_cast<int>(daysAgo)}) + " " + clock;
      pending.push_back(Pending{static_cast<int>(daysAgo), std::move(t)});
    }
    // Oldest get the lowest numbers; the list is kept latest first.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const Pending& x, const Pending& y) { return x.daysAgo > y.daysAgo; });
    // Inserting each one at the front turns oldest-first into latest-first. With ages 1, 5, 1 and
    // a counter at 1000, the 5 gets 1000 and the two 1s get 1001 and 1002 in file order, so the
    // list reads 1002, 1001, 1000.
    for (auto& pt : pending) {
      pt.t.number = p.nextTransaction++;
      pt.t.login = a.login;
      pt.t.serialNumber = a.serialNumber;
      // An amount of 50 at a tariff of 2.5 gives 20 units. The wallets are not touched: the file
      // states them separately and they are taken as they stand.
      pt.t.units = p.tariff > 0 ? round2(pt.t.amount / p.tariff) : 0;
      a.transactions.insert(a.transactions.begin(), std::move(pt.t));
    }
  }
  return a;
}

PortalData readPortal(const json::value& v, const std::string& where, std::chrono::sys_days today) {
  const auto& o = asObject(v, where);
  PortalData p;
  p.com = readString(o, "com", where);
  p.mnyPlace = readString(o, "mnyplace", where);
  p.mnySymbol = readString(o, "mnysymbol", where);
  p.mnyText = readString(o, "mnytext", where, false);
  p.tariff = readNumber(o, "tariff", where, 0);
  // addTransaction divides by the tariff without a check of its own. The fallback of 0 makes a
  // missing tariff fail here too.
  if (p.tariff <= 0) throw DataError{where + ": \"tariff\" must be a positive price per kWh"};
  p.nextTransaction = static_cast<std::int64_t>(readNumber(o, "firstTransaction", where, 1000));

  const auto* accounts = member(o, "accounts");
  if (!accounts || !accounts->is_array())
    throw DataError{where + ": \"accounts\" must be an array"};
  int i = 0;
  for (const auto& av : accounts->get_array()) {
    std::string w = where + ".accounts[" + std::to_string(i++) + "]";
    Account a = readAccount(av, w, p, today);
    // findAccount returns the first match, so a second account with the same number could never be
    // reached.
    for (const auto& other : p.accounts) {
      if (other.account == a.account) throw DataError{w + ": account " + a.account + " repeated"};
    }
    p.accounts.push_back(std::move(a));
  }

  if (const auto* vs = member(o, "vouchers")) {
    if (!vs->is_array()) throw DataError{where + ".vouchers: must be an array"};
    int j = 0;
    for (const auto& vv : vs->get_array()) {
      std::string w = where + ".vouchers[" + std::to_string(j++) + "]";
      const auto& vo = asObject(vv, w);
      // The value is rounded before it is tested, so 0.004 becomes 0 and is refused below. The
      // final false marks the voucher as unused.
      Voucher voucher{readString(vo, "number", w), round2(readNumber(vo, "value", w, 0)), false};
      if (voucher.number.empty() || voucher.value <= 0) {
        throw DataError{w + ": needs a \"number\" and a positive \"value\""};
      }
      p.vouchers.push_back(std::move(voucher));
    }
  }
  return p;
}

// --- operations -------------------------------------------------------------------------

json::object transactionJson(const Transaction& t) {
  // The timestamp here is text, while the usage rows in balanceDetail send seconds since 1970
  // under the same key.
  return json::object{{"transaction", t.number},
                      {"timestamp", t.timestamp},
                      {"created", t.timestamp},
                      {"login", t.login},
                      {"serialnumber", t.serialNumber},
                      {"ststoken", t.stsToken},
                      {"units", t.units},
                      {"unit", "kWh"},
                      {"type", t.type},
                      {"amount", t.amount}};
}

// Transactions are kept latest first, so a limit keeps the newest ones.
json::array transactionsJson(const std::vector<Transaction>& ts, std::size_t limit) {
  json::array arr;
  for (std::size_t i = 0; i < ts.size() && i < limit; ++i) arr.push_back(transactionJson(ts[i]));
  return arr;
}

// The pointer goes into p.accounts and holds while that vector is not resized; accounts are added
// during loading, not by the request operations.
Account* findAccount(PortalData& p, std::string_view number) {
  for (auto& a : p.accounts) {
    if (a.account == number) return &a;
  }
  return nullptr;
}

// Absent and empty parameters look the same in the result. Where the difference matters, as for
// "account" in handle, the map is searched directly.
std::string param(const Params& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string{} : it->second;
}

// Applied per account when addTransaction adds an entry. It also limits what history sends, since
// that reply holds the full list.
constexpr std::size_t kMaxTransactions = 500;

}  // namespace

// The usage series and the dates of listed transactions are worked out from today once, at load
// time, and do not move on while the object lives.
std::expected<std::unique_ptr<DemoData>, std::string> DemoData::load(const std::string& path,
                                                                     std::chrono::sys_days today) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open data file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected("cannot read data file " + path);
  auto data = parse(text.str(), today);
  if (!data) return std::unexpected(path + ": " + data.error());
  return data;
}

std::expected<std::unique_ptr<DemoData>, std::string> DemoData::parse(std::string_view text,
                                                                      std::chrono::sys_days today) {
  // With an error code, malformed JSON comes back as a value, so the try block below has to deal
  // with DataError alone.
  boost::system::error_code ec;
  json::value root = json::parse(text, ec);
  if (ec) return std::unexpected("invalid JSON: " + ec.message());
  std::unique_ptr<DemoData> data(new DemoData());
  try {
    const auto& o = asObject(root, "data");
    // Optional: without a systemUser, handle skips the system login altogether.
    data->systemUser_ = readString(o, "systemUser", "data", false);
    data->systemPass_ = readString(o, "systemPass", "data", false);
    data->resetPassword_ = readString(o, "resetPassword", "data");
    // resetAccount installs this text as an account's password, and updateCustomer refuses empty
    // passwords as well.
    if (data->resetPassword_.empty()) throw DataError{"data: \"resetPassword\" must not be empty"};
    const auto* portals = member(o, "portals");
    if (!portals || !portals->is_object()) throw DataError{"data: \"portals\" must be an object"};
    // The key is the path segment handle looks for, so portal "x" answers at /x/vending2.php.
    for (const auto& [key, pv] : portals->get_object()) {
      data->portals_.emplace(std::string(key),
                             readPortal(pv, std::string("portals.").append(key), today));
    }
  } catch (const DataError& e) {
    // The partly filled object is released here; a caller gets either complete data or a message.
    return std::unexpected(e.message);
  }
  return data;
}

Reply DemoData::handle(const BackendRequest& req) {
  // "/<portal>/vending2.php"
  std::string_view path = req.path;
  constexpr std::string_view kScript = "/vending2.php";
  // The script name has 13 characters, so a path needs at least 15 to hold a slash and a portal
  // name of one character. "/a/vending2.php" passes and yields substr(1, 1), which is "a";
  // "//vending2.php" has 14 and gets 404.
  if (path.size() <= kScript.size() + 1 || path.front() != '/' || !path.ends_with(kScript)) {
    return jsonReply(404, {{"error", 404}, {"message", "not found"}});
  }
  std::string root(path.substr(1, path.size() - 1 - kScript.size()));

  // Held until the reply is built, because the operations work through pointers and references
  // into the portals and take no lock themselves.
  std::lock_guard lock(mutex_);
  auto pit = portals_.find(root);
  if (pit == portals_.end()) return jsonReply(404, {{"error", 404}, {"message", "not found"}});
  PortalData& p = pit->second;

  Params params = parseQuery(req.query);
  std::string mode = param(params, "mode");
  std::string submode = param(params, "submode");

  // Comes before the password check, as someone resetting a password sends the phone number in its
  // place.
  if (mode == "resetaccount") return resetAccount(p, req);

  // Modes are screened before credentials, so an unknown mode gets error 99 even without a login.
  // Keep this list in step with the dispatch at the end: whatever is let through and not matched
  // there falls into voucher.
  bool known = mode == "authtest" || mode == "history" || mode == "updatecustomer" ||
               mode == "CC" || (mode == "balance" && (submode.empty() || submode == "detail")) ||
               (mode == "vend" && submode == "pc");
  if (!known) {
    return jsonReply(200, {{"status", "failed"}, {"error", 99}, {"message", "unknown mode"}});
  }

  auto creds = parseBasicAuth(req.authorization);
  if (!creds) return unauthorized();

  // The portal's own system account may redeem vouchers for any account.
  if (mode == "vend" && !systemUser_.empty() && creds->first == systemUser_) {
    if (!sameSecret(creds->second, systemPass_)) return unauthorized();
    // The account may be missing here; voucher answers a null pointer with error 6.
    return voucher(p, findAccount(p, param(params, "account")), params);
  }

  Account* a = findAccount(p, creds->first);
  // An unknown account and a wrong password give the same reply, so it does not tell which one was
  // wrong.
  if (!a || !sameSecret(creds->second, a->password)) return unauthorized();
  // The credentials only open their own account.
  if (auto it = params.find("account"); it != params.end() && it->second != a->account) {
    return unauthorized();
  }

  if (mode == "authtest") return authtest(p, *a);
  if (mode == "balance") return submode == "detail" ? balanceDetail(p, *a) : balance(p, *a);
  if (mode == "history") return history(p, *a);
  if (mode == "updatecustomer") return updateCustomer(*a, params);
  if (mode == "CC") return cardPayment(p, *a, params);
  return voucher(p, a, params);
}

// Does no checking itself: being called means handle has already accepted the credentials.
Reply DemoData::authtest(PortalData&, Account& a) {
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"login", a.login},
                         {"serialnumber", a.serialNumber},
                         {"account", a.account}});
}

Reply DemoData::resetAccount(PortalData& p, const BackendRequest& req) {
  auto creds = parseBasicAuth(req.authorization);
  if (!creds) return unauthorized();
  Account* a = findAccount(p, creds->first);
  std::string phone = digitsOf(creds->second);
  // Compares digits alone, so formatting on either side does not matter. The empty test stops a
  // request without digits from matching an account whose phone has none.
  if (!a || phone.empty() || phone != digitsOf(a->phone)) {
    return jsonReply(
        200,
        {{"status", "failed"}, {"error", 3}, {"message", "account or phone number not found"}});
  }
  a->password = resetPassword_;
  Reply r = jsonReply(200, {{"status", "ok"}, {"error", 0}, {"message", "password reset"}});
  // The new password is the documented reset value; the console says so without quoting it.
  r.note = "password of account " + a->account + " reset to the data file's resetPassword";
  return r;
}

// Builds the overview in three passes over the latest-first usage: the recent days, totals per
// calendar month, and an estimate of how long the remaining units last.
Reply DemoData::balanceDetail(PortalData& p, Account& a) {
  json::array usage;
  for (const auto& d : a.usage) {
    usage.push_back(json::object{{"timestamp", d.timestamp},
                                 {"timestamp2", d.date},
                                 {"created", d.created},
                                 {"usagediff", d.wattHours}});
    if (usage.size() == 60) break;  // the overview shows the last two months
  }
  // Whole months from the daily series, latest first: at most the month so far and the
  // twelve before it.
  json::array months;
  // Empty means no month is open. The first day therefore always differs from it and opens a
  // group, and closeMonth adds nothing for it.
  std::string month;
  double monthWh = 0;
  std::int64_t monthStart = 0;
  auto closeMonth = [&] {
    if (!month.empty())
      months.push_back(json::object{{"timestamp", monthStart},
                                    {"created", month + "-01 00:00:00"},
                                    {"usagediff", monthWh}});
  };
  for (const auto& d : a.usage) {
    if (d.date.compare(0, 7, month) != 0) {
      closeMonth();
      // Usage may span up to 730 days, well over 13 months. Clearing the name turns the closing
      // call after the loop into a no-op, so no fourteenth entry appears.
      if (months.size() == 13) {
        month.clear();
        break;
      }
      // A month is opened by its newest day. For 2024-03-05 the name becomes 2024-03 and the start
      // lies 4 * 86400 = 345600 seconds before that day's midnight.
      month = d.date.substr(0, 7);
      monthWh = 0;
      // Midnight UTC of the month's first day.
      monthStart = d.timestamp - (std::stoll(d.date.substr(8, 2)) - 1) * 86400;
    }
    monthWh += d.wattHours;
  }
  // The loop closes a month when the next one begins, so the last one is still open here.
  closeMonth();
  // Days left at the recent average use.
  double recentWh = 0;
  // Short series are averaged over the days they have, and the division below is skipped when
  // there are none.
  std::size_t n = std::min<std::size_t>(30, a.usage.size());
  for (std::size_t i = 0; i < n; ++i) recentWh += a.usage[i].wattHours;
  double dailyKWh = n ? recentWh / static_cast<double>(n) / 1000.0 : 0;
  std::int64_t estDays = 0;
  // With 100 units left and 8 kWh a day, 12.5 is cut to 12 days. No use or no units gives 0. The
  // cap keeps the result bounded when the average is tiny.
  if (dailyKWh > 0 && a.unitWallet > 0) {
    estDays = static_cast<std::int64_t>(std::min(32767.0, std::floor(a.unitWallet / dailyKWh)));
  }
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"unitwallet", round2(a.unitWallet)},
                         {"estremdays", estDays},
                         {"wallet", round2(a.wallet)},
                         {"arrearsbalance", round2(a.arrearsBalance)},
                         {"name", a.name},
                         {"locaddress1", a.locAddress1},
                         {"locaddress2", a.locAddress2},
                         {"account", a.account},
                         {"serialnumber", a.serialNumber},
                         {"com", p.com},
                         {"transactions", transactionsJson(a.transactions, 10)},
                         {"usageday", std::move(usage)},
                         {"usagemth", std::move(months)},
                         {"locname", a.locName},
                         {"contract", a.contract},
                         {"mnyplace", p.mnyPlace},
                         {"mnysymbol", p.mnySymbol},
                         {"mnytext", p.mnyText}});
}

// Returns contact and notification settings and no amounts, despite the name; the wallets are in
// balanceDetail's reply.
Reply DemoData::balance(PortalData& p, Account& a) {
  const Settings& s = a.settings;
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"name", a.name},
                         {"account", a.account},
                         {"serialnumber", a.serialNumber},
                         {"com", p.com},
                         {"phone1", s.phone1},
                         {"phone2", s.phone2},
                         {"sms1", s.sms1},
                         {"sms2", s.sms2},
                         {"email1", s.email1},
                         {"email2", s.email2},
                         {"invto", s.invTo},
                         {"notifydays", s.notifyDays},
                         {"emailnotify", s.emailNotify},
                         {"smsnotify", s.smsNotify},
                         {"phonenotify", s.phoneNotify},
                         {"contract", a.contract},
                         {"locname", a.locName}});
}

// Sends the complete transaction list, where balanceDetail stops at ten.
Reply DemoData::history(PortalData& p, Account& a) {
  json::array readings;
  for (const auto& r : a.readings) {
    readings.push_back(json::object{{"billingtimestamp", r.billingTimestamp},
                                    {"multiplier", 1},
                                    // Energy goes over the wire in watt-hours.
                                    {"reading", r.reading * 1000},
                                    {"usage", r.usage * 1000}});
  }
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"com", p.com},
                         {"transactions", transactionsJson(a.transactions, a.transactions.size())},
                         {"readings", std::move(readings)}});
}

Reply DemoData::updateCustomer(Account& a, const Params& params) {
  // Check everything first so a rejected update changes nothing.
  Settings s = a.settings;
  std::string password = a.password;
  // Names that match no branch are ignored, which is necessary because the map also holds the
  // request's own mode and perhaps account.
  for (const auto& [key, value] : params) {
    if (key == "passwd") {
      if (value.empty()) return badRequest("password must not be empty");
      password = value;
    } else if (key == "notifydays") {
      int days = -1;
      // Requiring the parse to stop at the end refuses "12x"; an empty value or "+5" fails in
      // from_chars itself.
      auto res = std::from_chars(value.data(), value.data() + value.size(), days);
      if (res.ec != std::errc{} || res.ptr != value.data() + value.size() || days < 0 ||
          days > 127) {
        return badRequest("notifydays must be a whole number 0 to 127");
      }
      s.notifyDays = days;
    } else if (key == "emailnotify" || key == "smsnotify" || key == "phonenotify") {
      if (value != "1" && value != "0") return badRequest(key + " must be 1 or 0");
      bool on = value == "1";
      (key == "emailnotify" ? s.emailNotify
       : key == "smsnotify" ? s.smsNotify
                            : s.phoneNotify) = on;
    } else if (key == "invto") {
      s.invTo = value;
    } else if (key == "phone1") {
      s.phone1 = value;
    } else if (key == "phone2") {
      s.phone2 = value;
    } else if (key == "sms1") {
      s.sms1 = value;
    } else if (key == "sms2") {
      s.sms2 = value;
    } else if (key == "email1") {
      s.email1 = value;
    } else if (key == "email2") {
      s.email2 = value;
    }
  }
  // Reached only when no parameter was rejected. A new password counts from the next request, as
  // this one is already authenticated.
  a.settings = std::move(s);
  a.password = std::move(password);
  return jsonReply(200, {{"status", "ok"}, {"error", 0}});
}

Reply DemoData::cardPayment(PortalData& p, Account& a, const Params& params) {
  std::string amountText = param(params, "amount");
  double amount = 0;
  // from_chars also accepts "inf" and "nan", hence the finite test. Rounding before the comparison
  // with zero refuses 0.004, which would otherwise be booked as a payment of 0.
  auto res = std::from_chars(amountText.data(), amountText.data() + amountText.size(), amount);
  if (amountText.empty() || res.ec != std::errc{} ||
      res.ptr != amountText.data() + amountText.size() || !std::isfinite(amount) ||
      round2(amount) <= 0 || amount > 100000) {
    return jsonReply(200, {{"status", "failed"}, {"error", 2}, {"message", "invalid amount"}});
  }
  // Only the success test card goes through; "4000000000000002" and any other are declined.
  if (digitsOf(param(params, "ccnum")) != "4111111111111111") {
    return jsonReply(200, {{"status", "failed"}, {"error", 1}, {"message", "card declined"}});
  }
  // t refers to the front of the account's list and stays valid while the reply is built. The
  // wallets sent below already include this payment.
  Transaction& t = addTransaction(p, a, round2(amount), "CC");
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"message", "payment accepted"},
                         {"ststoken", t.stsToken},
                         {"amount", t.amount},
                         {"transaction", t.number},
                         {"transdate", t.timestamp},
                         {"purchasedkwh", t.units},
                         {"mnyplace", p.mnyPlace},
                         {"mnysymbol", p.mnySymbol},
                         {"wallet", round2(a.wallet)},
                         {"unitwallet", round2(a.unitWallet)}});
}

Reply DemoData::voucher(PortalData& p, Account* a, const Params& params) {
  if (!a) {
    return jsonReply(200, {{"status", "failed"}, {"error", 6}, {"message", "account not found"}});
  }
  std::string number = param(params, "plenxcard");
  // The empty test makes a missing plenxcard parameter match no voucher.
  auto it = std::find_if(p.vouchers.begin(), p.vouchers.end(),
                         [&](const Voucher& v) { return !number.empty() && v.number == number; });
  if (it == p.vouchers.end()) {
    return jsonReply(200, {{"status", "failed"}, {"error", 5}, {"message", "voucher not found"}});
  }
  if (it->used) {
    return jsonReply(200,
                     {{"status", "failed"}, {"error", 4}, {"message", "voucher already used"}});
  }
  // The check and this mark happen under handle's lock, so two simultaneous requests cannot both
  // redeem the voucher.
  it->used = true;
  Transaction& t = addTransaction(p, *a, it->value, "PC");
  return jsonReply(200, {{"status", "ok"},
                         {"error", 0},
                         {"message", "voucher applied"},
                         {"ststoken", t.stsToken},
                         {"amount", t.amount},
                         {"transaction", t.number}});
}

// Books money and energy together: 50 at a tariff of 2.5 adds 50 to wallet and 20 to unitWallet.
// Callers must pass a positive amount already rounded to cents. The returned reference holds until
// the list changes again.
Transaction& DemoData::addTransaction(PortalData& p, Account& a, double amount, std::string type) {
  double units = round2(amount / p.tariff);
  a.wallet = round2(a.wallet + amount);
  a.unitWallet = round2(a.unitWallet + units);
  Transaction t;
  t.number = p.nextTransaction++;
  t.timestamp =
      formatTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  t.login = a.login;
  t.serialNumber = a.serialNumber;
  t.stsToken = newToken();
  t.units = units;
  t.type = std::move(type);
  t.amount = amount;
  // The newest goes in front, as the replies expect. Dropping the last entry removes the oldest
  // and leaves the reference to the front valid.
  a.transactions.insert(a.transactions.begin(), std::move(t));
  if (a.transactions.size() > kMaxTransactions) a.transactions.pop_back();
  return a.transactions.front();
}

// Built as text so that leading zeros survive. It advances the shared rng_, which is covered by
// the lock taken in handle.
std::string DemoData::newToken() {
  std::uniform_int_distribution<int> digit(0, 9);
  std::string token;
  for (int i = 0; i < 20; ++i) token += static_cast<char>('0' + digit(rng_));
  return token;
}

}  // namespace demo
