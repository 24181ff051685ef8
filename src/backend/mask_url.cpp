#include <array>
#include <string>
#include <string_view>

#include "backend/mask.hpp"
#include "util/ascii.hpp"

namespace backend {
namespace {

constexpr std::string_view masked = "***";
// Secrets, then personal data: the card holder's fields and the contact fields a
// settings change or a reply may carry.
constexpr std::array<std::string_view, 25> maskedParams = {
    "passwd",  "ccnum",  "cccvv",  "ccexpmth", "ccexpyr",     "plenxcard",   "ccname",
    "ccemail", "ccphone", "cczip", "email",    "email1",      "email2",      "phone",
    "phone1",  "phone2", "sms1",   "sms2",     "name",        "address1",    "locaddress1",
    "locaddress2", "loccity", "nic", "ststoken"};

bool isDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '`';
}

bool isQuoteOrLineEnd(char c) {
  return c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`';
}

bool startsWithFold(std::string_view s, std::size_t at, std::string_view word) {
  return s.size() - at >= word.size() && util::equalFold(s.substr(at, word.size()), word);
}

// "scheme://user:PASS@host" → "scheme://user:***@host", for every address in the text.
std::string maskUserinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    std::size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    std::size_t start = sep + 3;
    // The authority ends at the path, query, fragment or the end of the quoted address.
    std::size_t end = start;
    while (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#' &&
           !isDelimiter(text[end]))
      ++end;
    std::string_view authority = text.substr(start, end - start);
    std::size_t at = authority.rfind('@');
    std::size_t colon = at == std::string_view::npos ? std::string_view::npos : authority.find(':');
    out.append(text.substr(pos, start - pos));
    if (colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1));
      out.append(masked);
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// "...&ccnum=4111...&..." → "...&ccnum=***&...", names matched without regard to case.
std::string maskParams(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    bool atParamStart = i == 0 || text[i - 1] == '?' || text[i - 1] == '&' || text[i - 1] == ';' ||
                        isDelimiter(text[i - 1]);
    std::string_view hit;
    if (atParamStart)
      for (std::string_view name : maskedParams)
        if (startsWithFold(text, i, name) && i + name.size() < text.size() &&
            text[i + name.size()] == '=') {
          hit = name;
          break;
        }
    if (hit.empty()) {
      out.push_back(text[i++]);
      continue;
    }
    out.append(text.substr(i, hit.size() + 1));
    i += hit.size() + 1;
    // A value in decoded form may hold blanks: only a separator or a quote ends it, so
    // the worst case hides too much, never too little.
    while (i < text.size() && text[i] != '&' && text[i] != '#' && !isQuoteOrLineEnd(text[i])) ++i;
    out.append(masked);
  }
  return out;
}

}  // namespace

bool isMaskedParam(std::string_view name) {
  for (std::string_view masked : maskedParams)
    if (util::equalFold(name, masked)) return true;
  return false;
}

std::string maskURL(std::string_view url) {
  return maskParams(maskUserinfo(url));
}

APIResponse maskedForLog(const APIResponse& reply) {
  auto mask = [](std::string& s) {
    if (!s.empty()) s = masked;
  };
  APIResponse out = reply;
  for (std::string* field :
       {&out.Login, &out.Name, &out.Email, &out.Email1, &out.Email2, &out.Phone1, &out.Phone2,
        &out.SMS1, &out.SMS2, &out.Address1, &out.NIC, &out.LocCity, &out.LocAddress1,
        &out.LocAddress2, &out.LocName, &out.STSToken})
    mask(*field);
  if (out.Transactions)
    for (auto& t : *out.Transactions) {
      mask(t.Login);
      mask(t.STSToken);
    }
  return out;
}

}  // namespace backend
