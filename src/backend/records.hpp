// The backend's reply records. Field names and JSON keys are the backend's contract;
// a sequence that the reply did not carry stays absent (nullopt), as opposed to empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tmpl/value.hpp"

namespace backend {

struct Transaction {
  std::int64_t Transaction = 0;
  std::string Timestamp;
  std::string Created;
  std::string Login;
  std::string SerialNumber;
  std::string STSToken;
  double Units = 0;
  std::string Unit;
  std::string Type;
  float Arrears = 0;
  double Services = 0;
  float Amount = 0;
  std::string Due;
  std::string GovNum;
  std::string VendorNumber;
};

struct UsageDay {
  std::int64_t Timestamp = 0;
  std::string Timestamp2;
  std::string Created;
  double UsageDiff = 0;
};

struct UsageMTH {
  std::int64_t Timestamp = 0;
  std::string Created;
  double UsageDiff = 0;
};

struct Reading {
  std::string BillingTimeStamp;
  std::int64_t Multiplier = 0;
  double Reading = 0;
  double Usage = 0;
};

struct APIResponse {
  std::string Status;
  std::int16_t Error = 0;
  std::string Message;
  std::string Motd;
  std::string MeterState;
  std::string MeterUnits;
  std::string Com;
  std::string Account;
  std::string LocID;
  std::string SerialNumber;
  std::int8_t NotifyDays = 0;
  std::string Login;
  std::string Name;
  float BalanceOwed = 0;
  std::string RealAccount;
  std::string Email;
  std::string Email1;
  std::string Email2;
  std::string Phone1;
  std::string Phone2;
  std::string SMS1;
  std::string SMS2;
  std::string Address1;
  std::string Contract;
  std::string NIC;
  bool EmailNotify = false;
  bool SMSNotify = false;
  bool PhoneNotify = false;
  std::string InvTo;
  std::string Portal;
  std::string AcctType;
  std::string LocCity;
  std::string LocAddress1;
  std::string LocAddress2;
  std::string LocName;
  std::int8_t Days = 0;
  double BalanceMNY = 0;
  double BalanceWH = 0;
  std::string MNYPlace;
  std::string MNYSymbol;
  std::string MNYText;
  float ADUMNY = 0;
  std::string Tariff;
  float BaseRate = 0;
  std::int16_t ESTREMDays = 0;
  float PeakUsage = 0;
  float ADUWH = 0;
  float Wallet = 0;
  float Lift5Bal = 0;
  std::int8_t Lift5Count = 0;
  bool Lift5Allowed = false;
  double PurchasedKWHthisMonth = 0;
  double UnitWallet = 0;
  double ArrearsBalance = 0;
  float RecentInvoiceAmount = 0;
  bool RecentInvoiceDue = false;
  std::string RecentInvoiceDate;
  bool RecentInvoice = false;
  std::int64_t RecentArrearsID = 0;
  float RecentinvoiceBalance = 0;
  float Balance = 0;
  std::string STSToken;
  float Amount = 0;
  std::string Type;
  std::string TransDate;
  std::int64_t Transaction = 0;
  std::optional<std::vector<backend::Transaction>> Transactions;
  double PurchasedKWH = 0;
  std::optional<std::vector<backend::UsageMTH>> UsageMTH;
  std::optional<std::vector<backend::UsageDay>> UsageDay;
  std::optional<std::vector<backend::Reading>> Readings;
};

// Template/printer values: records with their Go field names and JSON keys, type names
// "APIResponse", "Transaction", ... and list types "[]Transaction", ...
tmpl::Value toValue(const Transaction& t);
tmpl::Value toValue(const UsageDay& u);
tmpl::Value toValue(const UsageMTH& u);
tmpl::Value toValue(const Reading& r);
tmpl::Value toValue(const APIResponse& r);
tmpl::Value toValue(const std::optional<std::vector<Transaction>>& ts);
tmpl::Value toValue(const std::optional<std::vector<Reading>>& rs);
tmpl::Value toValue(const std::optional<std::vector<UsageDay>>& us);

}  // namespace backend
