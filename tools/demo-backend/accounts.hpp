// The demo's sample accounts and the backend operations over them. Plain C++: no
// networking here, so the server file stays the only expensive one to compile.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "request.hpp"

namespace demo {

struct Reply {
  int status = 200;
  std::string body;  // always JSON
  std::string note;  // a line for the operator's console, or empty
};

struct Transaction {
  std::int64_t number = 0;
  std::string timestamp;  // "YYYY-MM-DD HH:MM:SS", UTC
  std::string login;
  std::string serialNumber;
  std::string stsToken;
  double units = 0;  // kWh
  std::string type;
  double amount = 0;
};

struct UsageDay {
  std::int64_t timestamp = 0;  // midnight UTC, Unix seconds
  std::string date;            // "YYYY-MM-DD"
  std::string created;
  double wattHours = 0;
};

struct Reading {
  std::string billingTimestamp;
  double reading = 0;  // kWh
  double usage = 0;    // kWh since the previous reading
};

struct Settings {
  std::string phone1, phone2, sms1, sms2, email1, email2, invTo;
  int notifyDays = 0;
  bool emailNotify = false, smsNotify = false, phoneNotify = false;
};

struct Account {
  std::string account, password, login, phone, name;
  std::string locName, locAddress1, locAddress2, contract, serialNumber;
  double wallet = 0, unitWallet = 0, arrearsBalance = 0;
  Settings settings;
  std::vector<Transaction> transactions;  // latest first
  std::vector<UsageDay> usage;            // latest first
  std::vector<Reading> readings;          // latest first
};

struct Voucher {
  std::string number;
  double value = 0;
  bool used = false;
};

struct PortalData {
  std::string com, mnyPlace, mnySymbol, mnyText;
  double tariff = 0;  // money per kWh
  std::vector<Account> accounts;
  std::vector<Voucher> vouchers;
  std::int64_t nextTransaction = 1;
};

class DemoData {
 public:
  // Reads the sample data; daily usage is generated for the days before `today`.
  static std::expected<std::unique_ptr<DemoData>, std::string> load(const std::string& path,
                                                                    std::chrono::sys_days today);
  static std::expected<std::unique_ptr<DemoData>, std::string> parse(std::string_view json,
                                                                     std::chrono::sys_days today);

  // Answers one backend request ("/<portal>/vending2.php?..."). Thread-safe.
  Reply handle(const BackendRequest& req);

  std::size_t portalCount() const { return portals_.size(); }

 private:
  DemoData() = default;

  Reply authtest(PortalData& p, Account& a);
  Reply resetAccount(PortalData& p, const BackendRequest& req);
  Reply balanceDetail(PortalData& p, Account& a);
  Reply balance(PortalData& p, Account& a);
  Reply history(PortalData& p, Account& a);
  Reply updateCustomer(Account& a, const std::map<std::string, std::string>& params);
  Reply cardPayment(PortalData& p, Account& a, const std::map<std::string, std::string>& params);
  Reply voucher(PortalData& p, Account* a, const std::map<std::string, std::string>& params);

  Transaction& addTransaction(PortalData& p, Account& a, double amount, std::string type);
  std::string newToken();

  std::mutex mutex_;
  std::map<std::string, PortalData, std::less<>> portals_;
  std::string systemUser_, systemPass_, resetPassword_;
  std::mt19937_64 rng_{std::random_device{}()};
};

}  // namespace demo
