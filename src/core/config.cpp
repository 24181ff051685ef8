/*
 * Turns TOML text into a checked config record, with a table that ties setting names to members of
 * config. loadConfig reads the file and hands the text to decodeConfig, which walks the top-level
 * keys, folds their spelling and lets decodeField store each value by its kind; the portals table
 * takes a path of its own. Rules that span several settings run after that walk, once the final
 * values are known. readSecretFiles comes last and fills in the secrets that were named by file.
 * Failures travel back as finished message texts in std::expected, and the first one ends the
 * work.
 */
#include "core/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/address_range.hpp"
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
    // tolower is undefined for negative values other than EOF, so a byte above 127 has to pass
    // through unsigned char first. "Base_Dir" and "BASEDIR" both come out as "basedir".
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// These wrappers give the same member type different meanings: HMACKey and Port are both strings,
// but the Hex type makes decodeField decode the text to bytes first. The variant picks the rule by
// type, so the choice is made where the field is listed.
struct Hex {
  std::string config::*member;
};
// An integer of at least 1; zero is refused.
struct Positive {
  std::int64_t config::*member;
};
// An integer that may also be 0, as for LoginAttempts, where 0 has a meaning of its own.
struct NonNegative {
  std::int64_t config::*member;
};
// A list of strings that must each pass isOrigin.
struct Origins {
  std::vector<std::string> config::*member;
};
// An array of tables, each holding hexadecimal keys that are stored as bytes.
struct KeyPairs {
  std::vector<KeyPair> config::*member;
};
// A string that must equal one of the allowed words exactly, case included.
struct OneOf {
  std::string config::*member;
  std::vector<std::string_view> allowed;
};
// A list of strings that parseAddressRange must accept; the member keeps the text, not the parsed
// form.
struct Ranges {
  std::vector<std::string> config::*member;
};
using Target = std::variant<std::string config::*, bool config::*, Hex, Positive, NonNegative,
                            Origins, KeyPairs, OneOf, Ranges>;

// The name is a view and owns nothing, so it must point at text that outlives the table, as the
// string literals in configFields do.
struct FieldSpec {
  std::string_view name;
  Target target;
};

// The table is built on the first call and shared afterwards. A new member of config can be set
// from the file only once it has a row here, because decodeConfig refuses names it cannot find.
// Portals has no row, since decodeConfig sends that key to decodePortals.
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
      {"BackendMaxInFlight", Positive{&config::BackendMaxInFlight}},
      {"BackendQueueTimeout", Positive{&config::BackendQueueTimeout}},
      {"CookieSecure", &config::CookieSecure},
      {"ContentSecurityPolicy", &config::ContentSecurityPolicy},
      {"ShutdownTimeout", Positive{&config::ShutdownTimeout}},
      {"MaxConnections", Positive{&config::MaxConnections}},
      {"MaxQueuedRequests", NonNegative{&config::MaxQueuedRequests}},
      {"MaxBufferedBodyBytes", Positive{&config::MaxBufferedBodyBytes}},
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
      {"LogFormat", OneOf{&config::LogFormat, {"text", "json"}}},
      {"TrustedProxies", Ranges{&config::TrustedProxies}},
      {"ErrorPages", &config::ErrorPages},
      {"StaticMaxAge", NonNegative{&config::StaticMaxAge}},
      {"ReusePort", &config::ReusePort},
      {"HMACKeyFile", &config::HMACKeyFile},
      {"BlockKeyFile", &config::BlockKeyFile},
      {"SystemPassFile", &config::SystemPassFile},
      {"RedisPasswordFile", &config::RedisPasswordFile},
      {"LocaleDir", &config::LocaleDir},
  };
  return fields;
}

// The plain string members of a portal. Languages is a list and does not fit this member type, so
// decodePortal handles it before it looks here.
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
  // strerror may reuse its buffer on a later call, so the text is copied at once.
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// The parser counts lines from 1, so the number matches what an editor shows.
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

// Two digits make one byte, in either letter case. Empty input succeeds with an empty result.
// Spaces, line ends and a "0x" prefix are refused, and the error does not quote the input, which
// may be a secret.
std::expected<std::string, std::string> decodeHex(std::string_view hex) {
  auto invalid = [] { return std::unexpected(std::string("value is not valid hexadecimal")); };
  if (hex.size() % 2 != 0) return invalid();
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return invalid();
    // The shift binds tighter than the or: "4f" gives 4 and 15, so 64 | 15 = 79. The result is raw
    // bytes and may contain zeros, so it must be handled by its size and not as a C string.
    out.push_back(static_cast<char>(hi << 4 | lo));
  }
  return out;
}

// "scheme://host[:port]" exactly as a browser sends it in Origin: no path, query,
// user or trailing slash.
bool isOrigin(std::string_view s) {
  auto u = boost::urls::parse_absolute_uri(s);
  return u && u->has_authority() && !u->host().empty() && !u->has_userinfo() &&
         u->encoded_path().empty() && !u->has_query() && (!u->has_port() || !u->port().empty());
}

// A portal's Languages: codes such as "de" or "pt-br", lower case, each once.
std::expected<std::vector<std::string>, std::string> decodeLanguages(const toml::key& key,
                                                                     const toml::node& value) {
  const auto* a = value.as_array();
  if (!a) return std::unexpected(wrongType(key, value, "list of strings"));
  std::vector<std::string> out;
  for (const auto& item : *a) {
    const auto* s = item.as_string();
    if (!s) return std::unexpected(wrongType(key, item, "string"));
    const std::string& code = s->get();
    bool ok = code.size() >= 2 && code.size() <= 8;
    for (std::size_t i = 0; ok && i < code.size(); ++i) {
      char c = code[i];
      // A hyphen may stand only from the third character on and not at the end. In "pt-br" it sits
      // at index 2 with 3 < 5, so it passes; "p-br" fails at index 1 and "pt-" because nothing
      // follows.
      ok = (c >= 'a' && c <= 'z') || (i >= 2 && c == '-' && i + 1 < code.size());
    }
    if (!ok)
      return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) + "\": \"" +
                             code + "\" is not a language code (\"de\", \"en\")");
    // Repeats are dropped without an error and the first place is kept, because order matters: the
    // first language is the default. "de", "en", "de" becomes "de", "en".
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
  }
  return out;
}

// Errors start with "line N: ".
std::expected<Portal, std::string> decodePortal(const toml::key& portalKey,
                                                const toml::node& node) {
  const toml::table* table = node.as_table();
  if (!table) return std::unexpected(wrongType(portalKey, node, "table"));
  Portal out;
  for (const auto& [key, value] : *table) {
    std::string folded = foldKey(key.str());
    // Languages must be caught before the loop below, which knows only strings and would leave
    // this key unmatched.
    if (folded == "languages") {
      auto languages = decodeLanguages(key, value);
      if (!languages) return std::unexpected(languages.error());
      out.Languages = std::move(*languages);
      continue;
    }
    bool matched = false;
    for (const auto& [name, member] : portalFields()) {
      if (foldKey(name) != folded) continue;
      matched = true;
      const auto* s = value.as_string();
      if (!s) return std::unexpected(wrongType(key, value, "string"));
      out.*member = s->get();
    }
    // An unknown key is an error, so a misspelt setting stops the start instead of leaving a
    // default in place unnoticed.
    if (!matched)
      return std::unexpected(lineOf(key.source()) + "unknown key \"" + std::string(key.str()) +
                             "\" in portal \"" + std::string(portalKey.str()) + "\"");
  }
  return out;
}

// A portal without a backend host could only send requests that fail, or that curl
// would address by their path: refused at start-up.
std::expected<void, std::string> requireURL(const toml::key& portalKey, const Portal& p) {
  // A missing URL key is caught too, since the member then keeps its empty default. There may be
  // no URL line to point at, so the error gives the line of the portal's key.
  if (!p.URL.empty()) return {};
  return std::unexpected(lineOf(portalKey.source()) + "portal \"" + std::string(portalKey.str()) +
                         "\": URL is empty");
}

// A backend URL is host[:port]: the client adds "https://" and the path itself, so a
// scheme or a path here would only fail at the first backend call.
std::expected<void, std::string> checkPortalURL(const toml::key& portalKey, const toml::node& node,
                                                const Portal& p) {
  std::string_view url = p.URL;
  std::string_view wrong = url.find("://") != std::string_view::npos            ? "a scheme"
                           : url.find_first_of("/?#") != std::string_view::npos ? "a path"
                                                                                : "";
  if (wrong.empty()) return {};
  // The portal's own position is the fallback; the loop replaces it with the position of the URL
  // value, found under the same folding that decodePortal used.
  const toml::node* at = &node;
  // as_table cannot be null here: decodePortals calls this only after decodePortal has accepted
  // the same node as a table.
  for (const auto& [key, value] : *node.as_table())
    if (foldKey(key.str()) == "url") at = &value;
  return std::unexpected(lineOf(at->source()) + "portal \"" + std::string(portalKey.str()) +
                         "\": URL \"" + p.URL + "\" has " + std::string(wrong) +
                         "; give the backend as host[:port]");
}

// The [Portals] table into out's Portals.
std::expected<void, std::string> decodePortals(const toml::key& key, const toml::node& value,
                                               config& out) {
  const toml::table* portals = value.as_table();
  if (!portals) return std::unexpected(wrongType(key, value, "table"));
  for (const auto& [portalKey, portalNode] : *portals) {
    auto p = decodePortal(portalKey, portalNode);
    if (!p) return std::unexpected(p.error());
    if (auto ok = requireURL(portalKey, *p); !ok) return ok;
    if (auto ok = checkPortalURL(portalKey, portalNode, *p); !ok) return ok;
    // The portal's name is stored as written, without folding, unlike the setting names. An error
    // in a later portal leaves the earlier ones in out, which is harmless because decodeConfig
    // then drops the whole record.
    out.Portals[std::string(portalKey.str())] = std::move(*p);
  }
  return {};
}

// Sets the field's member of out.
std::expected<void, std::string> decodeField(const FieldSpec& spec, const toml::key& key,
                                             const toml::node& value, config& out) {
  // The lambda is compiled once for each alternative of Target, and if constexpr keeps only the
  // branch that fits, so target has the right type in each. A branch assigns the member after its
  // value has passed the checks, so a refused value leaves the default untouched.
  return std::visit(
      [&](const auto& target) -> std::expected<void, std::string> {
        using T = std::decay_t<decltype(target)>;
        if constexpr (std::is_same_v<T, std::string config::*>) {
          const auto* s = value.as_string();
          if (!s) return std::unexpected(wrongType(key, value, "string"));
          out.*target = s->get();
        } else if constexpr (std::is_same_v<T, bool config::*>) {
          const auto* b = value.as_boolean();
          if (!b) return std::unexpected(wrongType(key, value, "boolean"));
          out.*target = b->get();
        } else if constexpr (std::is_same_v<T, Hex>) {
          const auto* s = value.as_string();
          if (!s) return std::unexpected(wrongType(key, value, "string"));
          auto bytes = decodeHex(s->get());
          if (!bytes)
            return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                   "\": " + bytes.error());
          out.*(target.member) = std::move(*bytes);
        } else if constexpr (std::is_same_v<T, NonNegative>) {
          const auto* i = value.as_integer();
          if (!i) return std::unexpected(wrongType(key, value, "integer"));
          if (i->get() < 0)
            return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                   "\": value must not be negative");
          out.*(target.member) = i->get();
        } else if constexpr (std::is_same_v<T, Origins>) {
          const auto* a = value.as_array();
          if (!a) return std::unexpected(wrongType(key, value, "list of strings"));
          // Collected in a local list and moved in at the end: a bad item leaves the member as it
          // was, and a good list replaces the old content instead of adding to it.
          std::vector<std::string> origins;
          for (const auto& item : *a) {
            const auto* s = item.as_string();
            if (!s) return std::unexpected(wrongType(key, item, "string"));
            if (!isOrigin(s->get()))
              return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                     "\": \"" + s->get() +
                                     "\" is not an origin (scheme://host[:port])");
            origins.push_back(s->get());
          }
          out.*(target.member) = std::move(origins);
        } else if constexpr (std::is_same_v<T, OneOf>) {
          const auto* str = value.as_string();
          if (!str) return std::unexpected(wrongType(key, value, "string"));
          std::string allowed;
          for (auto a : target.allowed) {
            if (str->get() == a) {
              out.*(target.member) = str->get();
              return {};
            }
            // The words passed over are gathered for the error text. When none matches, LogFormat
            // ends up with "text", "json" after "is not one of".
            allowed += (allowed.empty() ? "\"" : ", \"") + std::string(a) + "\"";
          }
          return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                 "\": \"" + str->get() + "\" is not one of " + allowed);
        } else if constexpr (std::is_same_v<T, Ranges>) {
          const auto* a = value.as_array();
          if (!a) return std::unexpected(wrongType(key, value, "list of strings"));
          std::vector<std::string> ranges;
          for (const auto& item : *a) {
            const auto* str = item.as_string();
            if (!str) return std::unexpected(wrongType(key, item, "string"));
            // The parsed range serves only as a check at start-up; the text is what gets stored.
            if (auto range = parseAddressRange(str->get()); !range)
              return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                     "\": " + range.error());
            ranges.push_back(str->get());
          }
          out.*(target.member) = std::move(ranges);
        } else if constexpr (std::is_same_v<T, KeyPairs>) {
          const auto* a = value.as_array();
          if (!a) return std::unexpected(wrongType(key, value, "list of tables"));
          std::vector<KeyPair> pairs;
          for (const auto& item : *a) {
            const auto* t = item.as_table();
            if (!t) return std::unexpected(wrongType(key, item, "table"));
            KeyPair pair;
            for (const auto& [k, v] : *t) {
              std::string folded = foldKey(k.str());
              // Names inside the pair are folded like top-level ones, so "hmac_key" works too.
              // Errors from here on use the inner key k, so they give the line within the pair and
              // not that of OldKeys.
              std::string* dst = folded == "hmackey"    ? &pair.HMACKey
                                 : folded == "blockkey" ? &pair.BlockKey
                                                        : nullptr;
              if (!dst)
                return std::unexpected(lineOf(k.source()) + "unknown key \"" +
                                       std::string(k.str()) + "\" in OldKeys");
              const auto* hex = v.as_string();
              if (!hex) return std::unexpected(wrongType(k, v, "string"));
              auto bytes = decodeHex(hex->get());
              if (!bytes)
                return std::unexpected(lineOf(k.source()) + "key \"" + std::string(k.str()) +
                                       "\": " + bytes.error());
              *dst = std::move(*bytes);
            }
            pairs.push_back(std::move(pair));
          }
          out.*(target.member) = std::move(pairs);
        } else {
          // Only Positive reaches this branch, being the one alternative not tested above. A float
          // such as 30.0 is not converted; it is refused as the wrong type.
          const auto* i = value.as_integer();
          if (!i) return std::unexpected(wrongType(key, value, "integer"));
          if (i->get() <= 0)
            return std::unexpected(lineOf(key.source()) + "key \"" + std::string(key.str()) +
                                   "\": value must be a positive integer");
          out.*(target.member) = i->get();
        }
        (void)spec;
        return {};
      },
      spec.target);
}

// Secrets in files of their own. A secret file is small; anything longer is a mistake
// (a device, a log), not a key.
constexpr std::size_t kMaxSecretBytes = 64 * 1024;

// The name must not be empty, since front() on an empty string is undefined; readSecretFiles skips
// empty names before it gets here. An empty CREDENTIALS_DIRECTORY counts as unset, and the name is
// then relative to the working directory.
std::string secretPath(const std::string& name) {
  if (name.front() == '/') return name;
  if (const char* dir = std::getenv("CREDENTIALS_DIRECTORY"); dir && *dir)
    return std::string(dir) + "/" + name;
  return name;
}

// The content without one final newline. Errors name the setting and the path only.
std::expected<std::string, std::string> readSecret(std::string_view setting,
                                                   const std::string& name,
                                                   const WarningSink& warn) {
  std::string path = secretPath(name);
  // The error number is a parameter because calls made while the message is built, or a close
  // before it, may change errno.
  auto fail = [&](std::string_view op, int err) {
    return std::unexpected("error reading secret file: " + std::string(setting) + ": " +
                           std::string(op) + " " + path + ": " + errnoText(err));
  };
  // O_CLOEXEC keeps the descriptor from passing to a program started by exec.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open", errno);
  struct stat st {};
  // Asking the open descriptor, not the path, makes sure the mode belongs to the file being read.
  // Only the read bit for others counts: 0644 warns, 0640 does not. If fstat fails there is no
  // warning and reading goes on.
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IROTH))
    warn("warning: " + std::string(setting) + " " + path +
         " is readable by other users; make it mode 0640 or stricter");
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt read before data arrives; that is no failure, so the call is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("read", err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after each block, so an endless source such as a device stops early: text never grows
    // beyond 65536 + 4096 = 69632 bytes. Exactly 65536 bytes are still accepted, a final newline
    // included.
    if (text.size() > kMaxSecretBytes) {
      ::close(fd);
      return std::unexpected("error reading secret file: " + std::string(setting) + ": " + path +
                             " is larger than 64 KiB");
    }
  }
  ::close(fd);
  // Editors usually end a file with a newline, which would spoil both a password and the
  // hexadecimal check. Only one goes: "abc" with two newlines keeps the first, and a carriage
  // return stays.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

std::expected<config, std::string> decodeConfig(std::string_view text,
                                                std::string_view sourceName) {
  toml::table root;
  try {
    // parse reports bad syntax by throwing; the catch turns that into the same kind of error text
    // as the checks below.
    root = toml::parse(text, sourceName);
  } catch (const toml::parse_error& e) {
    return std::unexpected("error parsing config file: " + lineOf(e.source()) +
                           std::string(e.description()));
  }

  // Starts with the defaults from the header, and a key absent from the text leaves its default in
  // place. Empty text is therefore valid here.
  config decoded;
  bool shutdownTimeoutSet = false;
  std::optional<toml::source_region> bodyBoundAt;  // the later of the two body settings
  for (const auto& [key, value] : root) {
    std::string folded = foldKey(key.str());
    if (folded == "shutdowntimeout") shutdownTimeoutSet = true;
    // One setting alone can break the bound, because the other keeps its default: MaxBodyBytes at
    // 40 MiB needs 80 MiB, more than the default 64 MiB. The comparison waits until the loop has
    // ended, so that it sees both final values.
    if (folded == "maxbodybytes" || folded == "maxbufferedbodybytes") bodyBoundAt = key.source();
    // Starts out as the unknown-key error, which stands unless one of the branches below
    // recognises the key and overwrites it.
    std::expected<void, std::string> read =
        std::unexpected(lineOf(key.source()) + "unknown key \"" + std::string(key.str()) + "\"");
    if (folded == "portals") {
      read = decodePortals(key, value, decoded);
    } else {
      for (const auto& spec : configFields()) {
        if (foldKey(spec.name) != folded) continue;
        read = decodeField(spec, key, value, decoded);
        break;
      }
    }
    if (!read) return std::unexpected("error parsing config file: " + read.error());
  }
  // A chunked body may take twice its size while it grows.
  if (bodyBoundAt && decoded.MaxBufferedBodyBytes < 2 * decoded.MaxBodyBytes)
    return std::unexpected("error parsing config file: " + lineOf(*bodyBoundAt) +
                           "MaxBufferedBodyBytes (" + std::to_string(decoded.MaxBufferedBodyBytes) +
                           ") must be at least twice MaxBodyBytes (" +
                           std::to_string(decoded.MaxBodyBytes) + ")");
  // Must follow the loop, as it needs the final BackendTimeout and WriteTimeout: 60 and 30 give 2
  // * 60 + 30 + 5 = 155. The flag, not a comparison with the default, decides, so a file that sets
  // 95 itself keeps 95.
  if (!shutdownTimeoutSet)
    decoded.ShutdownTimeout = 2 * decoded.BackendTimeout + decoded.WriteTimeout + 5;
  return decoded;
}

std::expected<config, std::string> loadConfig(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    // Saved before the message is put together, since the allocations for it may change errno.
    int openErrno = errno;
    return std::unexpected("error reading config file: open " + path + ": " + errnoText(openErrno));
  }
  std::string text;
  char buf[8192];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, and only ferror tells them apart.
  // It has to be asked before fclose, after which f is no longer valid; errno is saved here for
  // the same reason. On Linux a directory can be opened this way and fails only at the read.
  bool readFailed = std::ferror(f) != 0;
  int readErrno = errno;
  // A failed close is only logged, because the content is already in memory. The read error is
  // returned after this point so that the stream is closed on that path too.
  if (std::fclose(f) != 0) {
    int closeErrno = errno;
    logLine("warning file \"" + path + "\" not closed: " + errnoText(closeErrno));
  }
  if (readFailed) {
    return std::unexpected("error reading config file: read " + path + ": " + errnoText(readErrno));
  }
  auto decoded = decodeConfig(text, path);
  if (!decoded) return decoded;
  // Secret files are opened only once the whole text has been accepted, so a faulty config is
  // reported without touching them.
  return readSecretFiles(std::move(*decoded), logLine);
}

// Works on its own copy of the record, so on an error the caller receives only the message and no
// half-filled config.
std::expected<config, std::string> readSecretFiles(config cfg, const WarningSink& warn) {
  // One row links a file setting to the setting it fills; hex tells whether the content is decoded
  // or taken as it is.
  struct Secret {
    std::string_view setting, inlineName;
    std::string config::*file;
    std::string config::*value;
    bool hex;
  };
  const Secret secrets[] = {
      {"HMACKeyFile", "HMACKey", &config::HMACKeyFile, &config::HMACKey, true},
      {"BlockKeyFile", "BlockKey", &config::BlockKeyFile, &config::BlockKey, true},
      {"SystemPassFile", "SystemPass", &config::SystemPassFile, &config::SystemPass, false},
  };
  for (const auto& s : secrets) {
    const std::string& name = cfg.*(s.file);
    if (name.empty()) continue;
    // Checked before the file is opened, so a conflict is reported even when the file is missing.
    if (!(cfg.*(s.value)).empty())
      return std::unexpected("error in config file: both " + std::string(s.inlineName) + " and " +
                             std::string(s.setting) + " are set; keep one");
    auto text = readSecret(s.setting, name, warn);
    if (!text) return std::unexpected(text.error());
    if (s.hex) {
      auto bytes = decodeHex(*text);
      if (!bytes)
        return std::unexpected("error reading secret file: " + std::string(s.setting) + ": " +
                               secretPath(name) + ": content is not valid hexadecimal");
      cfg.*(s.value) = std::move(*bytes);
    } else {
      cfg.*(s.value) = std::move(*text);
    }
  }
  // Handled apart from the table because this secret does not fill a member of its own: it is
  // inserted into the Redis URL.
  if (!cfg.RedisPasswordFile.empty()) {
    // The result is a view into cfg.Redis, so that string must not change while url is in use.
    auto url = boost::urls::parse_uri(cfg.Redis);
    if (cfg.Redis.empty() || !url)
      return std::unexpected(
          "error in config file: RedisPasswordFile is set but Redis is not a redis:// URL");
    if (url->has_password())
      return std::unexpected(
          "error in config file: both a password in Redis and RedisPasswordFile are set; keep "
          "one");
    auto text = readSecret("RedisPasswordFile", cfg.RedisPasswordFile, warn);
    if (!text) return std::unexpected(text.error());
    // Copies the URL into storage of its own, which makes it safe to assign to cfg.Redis below.
    boost::urls::url withPassword(*url);
    withPassword.set_password(*text);
    cfg.Redis = std::string(withPassword.buffer());
  }
  return cfg;
}

}  // namespace core
