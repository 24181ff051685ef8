#include "core/config.hpp"

#include <algorithm>
#include <toml++/toml.h>

#include <boost/url/parse.hpp>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/log.hpp"

namespace core {
namespace {

// A key matches a field when, lower-cased and without underscores, it equals the
// field's name lower-cased. Hyphens are kept, so "base-dir" matches nothing.
std::string foldKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (char c : key) {
    if (c == '_') continue;
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

struct Hex {
  std::string config::*member;
};
struct Positive {
  std::int64_t config::*member;
};
struct NonNegative {
  std::int64_t config::*member;
};
struct Origins {
  std::vector<std::string> config::*member;
};
struct KeyPairs {
  std::vector<KeyPair> config::*member;
};
using Target = std::variant<std::string config::*, bool config::*, Hex, Positive, NonNegative,
                            Origins, KeyPairs>;

struct FieldSpec {
  std::string_view name;
  Target target;
};

const std::vector<FieldSpec>& configFields() {
  static const std::vector<FieldSpec> fields = {
      {"Port", &config::Port},
      {"BaseDir", &config::BaseDir},
      {"Debug", &config::Debug},
      {"QuickPay", &config::QuickPay},
      {"PlenxCards", &config::PlenxCards},
      {"SystemUser", &config::SystemUser},
      {"SystemPass", &config::SystemPass},
      {"HMACKey", Hex{&config::HMACKey}},
      {"BlockKey", Hex{&config::BlockKey}},
      {"WorkerThreads", Positive{&config::WorkerThreads}},
      {"HeaderTimeout", Positive{&config::HeaderTimeout}},
      {"BodyTimeout", Positive{&config::BodyTimeout}},
      {"WriteTimeout", Positive{&config::WriteTimeout}},
      {"IdleTimeout", Positive{&config::IdleTimeout}},
      {"MaxHeaderBytes", Positive{&config::MaxHeaderBytes}},
      {"MaxBodyBytes", Positive{&config::MaxBodyBytes}},
      {"BackendConnectTimeout", Positive{&config::BackendConnectTimeout}},
      {"BackendTimeout", Positive{&config::BackendTimeout}},
      {"BackendMaxReplyBytes", Positive{&config::BackendMaxReplyBytes}},
      {"BackendMaxRecords", Positive{&config::BackendMaxRecords}},
      {"CookieSecure", &config::CookieSecure},
      {"ContentSecurityPolicy", &config::ContentSecurityPolicy},
      {"ShutdownTimeout", Positive{&config::ShutdownTimeout}},
      {"TrustedOrigins", Origins{&config::TrustedOrigins}},
      {"AdminPort", &config::AdminPort},
      {"OldKeys", KeyPairs{&config::OldKeys}},
      {"Redis", &config::Redis},
      {"RedisPrefix", &config::RedisPrefix},
      {"LoginAttempts", NonNegative{&config::LoginAttempts}},
      {"LoginWindow", Positive{&config::LoginWindow}},
      {"StoreCapacity", Positive{&config::StoreCapacity}},
      {"RevocationCapacity", Positive{&config::RevocationCapacity}},
      {"RequireSessionID", &config::RequireSessionID},
      {"LowCreditDays", NonNegative{&config::LowCreditDays}},
      {"ErrorPages", &config::ErrorPages},
      {"StaticMaxAge", NonNegative{&config::StaticMaxAge}},
      {"LocaleDir", &config::LocaleDir},
  };
  return fields;
}

const std::vector<std::pair<std::string_view, std::string Portal::*>>& portalFields() {
  static const std::vector<std::pair<std::string_view, std::string Portal::*>> fields = {
      {"DisplayName", &Portal::DisplayName},
      {"Name", &Portal::Name},
      {"WebRoot", &Portal::WebRoot},
      {"URL", &Portal::URL},
  };
  return fields;
}

// The system's error text as Go words it: "no such file or directory".
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string lineOf(const toml::source_region& src) {
  return "line " + std::to_string(src.begin.line) + ": ";
}

std::string_view typeName(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "date-time";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "value";
  }
}

std::string wrongType(const toml::key& key, const toml::node& value, std::string_view want) {
  return lineOf(key.source()) + "key \"" + std::string(key.str()) + "\": expected a " +
         std::string(want) + ", found " + std::string(typeName(value));
}

bool decodeHex(std::string_view hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return true;
}

// "scheme://host[:port]" exactly as a browser sends it in Origin: no path, query,
// user or trailing slash.
bool isOrigin(std::string_view s) {
  auto u = boost::urls::parse_absolute_uri(s);
  return u && u->has_authority() && !u->host().empty() && !u->has_userinfo() &&
         u->encoded_path().empty() && !u->has_query() && (!u->has_port() || !u->port().empty());
}

// A portal's Languages: codes such as "de" or "pt-br", lower case, each once.
std::string decodeLanguages(const toml::key& key, const toml::node& value,
                            std::vector<std::string>& out) {
  const auto* a = value.as_array();
  if (!a) return wrongType(key, value, "list of strings");
  out.clear();
  for (const auto& item : *a) {
    const auto* s = item.as_string();
    if (!s) return wrongType(key, item, "string");
    const std::string& code = s->get();
    bool ok = code.size() >= 2 && code.size() <= 8;
    for (std::size_t i = 0; ok && i < code.size(); ++i) {
      char c = code[i];
      ok = (c >= 'a' && c <= 'z') || (i >= 2 && c == '-' && i + 1 < code.size());
    }
    if (!ok)
      return lineOf(key.source()) + "key \"" + std::string(key.str()) + "\": \"" + code +
             "\" is not a language code (\"de\", \"en\")";
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return {};
}

// Returns an error description (starting with "line N: ") or empty.
std::string decodePortal(const toml::key& portalKey, const toml::node& node, Portal& out) {
  const toml::table* table = node.as_table();
  if (!table) return wrongType(portalKey, node, "table");
  for (const auto& [key, value] : *table) {
    std::string folded = foldKey(key.str());
    if (folded == "languages") {
      std::string problem = decodeLanguages(key, value, out.Languages);
      if (!problem.empty()) return problem;
      continue;
    }
    bool matched = false;
    for (const auto& [name, member] : portalFields()) {
      if (foldKey(name) != folded) continue;
      matched = true;
      const auto* s = value.as_string();
      if (!s) return wrongType(key, value, "string");
      out.*member = s->get();
    }
    if (!matched)
      return lineOf(key.source()) + "unknown key \"" + std::string(key.str()) + "\" in portal \"" +
             std::string(portalKey.str()) + "\"";
  }
  return {};
}

// A portal without a backend host could only send requests that fail, or that curl
// would address by their path: refused at start-up.
std::string requireURL(const toml::key& portalKey, const Portal& p) {
  if (!p.URL.empty()) return {};
  return lineOf(portalKey.source()) + "portal \"" + std::string(portalKey.str()) +
         "\": URL is empty";
}

std::string decodeField(const FieldSpec& spec, const toml::key& key, const toml::node& value,
                        config& out) {
  return std::visit(
      [&](const auto& target) -> std::string {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string config::*>) {
          const auto* s = value.as_string();
          if (!s) return wrongType(key, value, "string");
          out.*target = s->get();
        } else if constexpr (std::is_same_v<T, bool config::*>) {
          const auto* b = value.as_boolean();
          if (!b) return wrongType(key, value, "boolean");
          out.*target = b->get();
        } else if constexpr (std::is_same_v<T, Hex>) {
          const auto* s = value.as_string();
          if (!s) return wrongType(key, value, "string");
          if (!decodeHex(s->get(), out.*(target.member)))
            return lineOf(key.source()) + "key \"" + std::string(key.str()) +
                   "\": value is not valid hexadecimal";
        } else if constexpr (std::is_same_v<T, NonNegative>) {
          const auto* i = value.as_integer();
          if (!i) return wrongType(key, value, "integer");
          if (i->get() < 0)
            return lineOf(key.source()) + "key \"" + std::string(key.str()) +
                   "\": value must not be negative";
          out.*(target.member) = i->get();
        } else if constexpr (std::is_same_v<T, Origins>) {
          const auto* a = value.as_array();
          if (!a) return wrongType(key, value, "list of strings");
          std::vector<std::string> origins;
          for (const auto& item : *a) {
            const auto* s = item.as_string();
            if (!s) return wrongType(key, item, "string");
            if (!isOrigin(s->get()))
              return lineOf(key.source()) + "key \"" + std::string(key.str()) +
                     "\": \"" + s->get() + "\" is not an origin (scheme://host[:port])";
            origins.push_back(s->get());
          }
          out.*(target.member) = std::move(origins);
        } else if constexpr (std::is_same_v<T, KeyPairs>) {
          const auto* a = value.as_array();
          if (!a) return wrongType(key, value, "list of tables");
          std::vector<KeyPair> pairs;
          for (const auto& item : *a) {
            const auto* t = item.as_table();
            if (!t) return wrongType(key, item, "table");
            KeyPair pair;
            for (const auto& [k, v] : *t) {
              std::string folded = foldKey(k.str());
              std::string* dst = folded == "hmackey"    ? &pair.HMACKey
                                 : folded == "blockkey" ? &pair.BlockKey
                                                        : nullptr;
              if (!dst)
                return lineOf(k.source()) + "unknown key \"" + std::string(k.str()) +
                       "\" in OldKeys";
              const auto* hex = v.as_string();
              if (!hex) return wrongType(k, v, "string");
              if (!decodeHex(hex->get(), *dst))
                return lineOf(k.source()) + "key \"" + std::string(k.str()) +
                       "\": value is not valid hexadecimal";
            }
            pairs.push_back(std::move(pair));
          }
          out.*(target.member) = std::move(pairs);
        } else {
          const auto* i = value.as_integer();
          if (!i) return wrongType(key, value, "integer");
          if (i->get() <= 0)
            return lineOf(key.source()) + "key \"" + std::string(key.str()) +
                   "\": value must be a positive integer";
          out.*(target.member) = i->get();
        }
        (void)spec;
        return {};
      },
      spec.target);
}

}  // namespace

std::expected<void, std::string> decodeConfig(std::string_view text, std::string_view sourceName,
                                              config& out) {
  toml::table root;
  try {
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    return std::unexpected("error parsing config file: " + lineOf(e.source()) +
                           std::string(e.description()));
  }

  config decoded;
  for (const auto& [key, value] : root) {
    std::string folded = foldKey(key.str());
    std::string err;
    bool matched = false;
    if (folded == "portals") {
      matched = true;
      const toml::table* portals = value.as_table();
      if (!portals) {
        err = wrongType(key, value, "table");
      } else {
        for (const auto& [portalKey, portalNode] : *portals) {
          Portal p;
          err = decodePortal(portalKey, portalNode, p);
          if (err.empty()) err = requireURL(portalKey, p);
          if (!err.empty()) break;
          decoded.Portals[std::string(portalKey.str())] = std::move(p);
        }
      }
    } else {
      for (const auto& spec : configFields()) {
        if (foldKey(spec.name) != folded) continue;
        matched = true;
        err = decodeField(spec, key, value, decoded);
        break;
      }
    }
    if (!matched) err = lineOf(key.source()) + "unknown key \"" + std::string(key.str()) + "\"";
    if (!err.empty()) return std::unexpected("error parsing config file: " + err);
  }
  out = std::move(decoded);
  return {};
}

std::expected<void, std::string> loadConfig(const std::string& path, config& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    int openErrno = errno;
    return std::unexpected("error reading config file: open " + path + ": " +
                           errnoText(openErrno));
  }
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  bool readFailed = std::ferror(f) != 0;
  int readErrno = errno;
  if (std::fclose(f) != 0) {
    int closeErrno = errno;
    logLine("warning file \"" + path + "\" not closed: " + errnoText(closeErrno));
  }
  if (readFailed) {
    return std::unexpected("error reading config file: read " + path + ": " +
                           errnoText(readErrno));
  }
  return decodeConfig(text, path, out);
}

}  // namespace core
