// The configuration record and the command line. main fills them once and builds the
// application context from them; nothing reads them through a global.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

struct Portal {
  std::string DisplayName;
  std::string Name;
  std::string WebRoot;
  std::string URL;
  // The languages of its pages ("de", "en"), the first the default; empty: English.
  std::vector<std::string> Languages = {};
};

// A cookie key pair of an earlier generation, still accepted when reading cookies.
struct KeyPair {
  std::string HMACKey;   // bytes, decoded from hexadecimal
  std::string BlockKey;  // bytes, decoded from hexadecimal
};

struct config {
  std::string Port;
  std::string BaseDir;
  bool Debug = false;
  bool QuickPay = false;
  bool PlenxCards = false;
  std::string SystemUser;
  std::string SystemPass;
  std::string HMACKey;   // bytes, decoded from hexadecimal
  std::string BlockKey;  // bytes, decoded from hexadecimal
  std::map<std::string, Portal> Portals;

  // Operational settings beyond the core ones; every one is optional and its default
  // suits a portal behind a reverse proxy. Durations are whole seconds.
  std::int64_t WorkerThreads = 32;          // threads running handlers (as fibers)
  std::int64_t HeaderTimeout = 10;          // reading a request's header
  std::int64_t BodyTimeout = 30;            // reading a request's body
  std::int64_t WriteTimeout = 30;           // writing a response
  std::int64_t IdleTimeout = 75;            // keep-alive wait for the next request
  std::int64_t MaxHeaderBytes = 16 * 1024;  // request line + header fields
  std::int64_t MaxBodyBytes = 1024 * 1024;  // request body
  std::int64_t BackendConnectTimeout = 10;  // backend connect (TCP + TLS)
  std::int64_t BackendTimeout = 30;         // whole backend call
  std::int64_t BackendMaxReplyBytes = 8 * 1024 * 1024;
  // Records in one list of a reply (transactions, readings, usage days): each costs
  // memory again in the page built from it.
  std::int64_t BackendMaxRecords = 5000;
  // Calls to one portal's backend at once; more wait, each at most BackendQueueTimeout
  // (then 503 with Retry-After).
  std::int64_t BackendMaxInFlight = 64;
  std::int64_t BackendQueueTimeout = 10;
  bool CookieSecure = false;          // add Secure to the session cookie
  std::string ContentSecurityPolicy;  // sent on HTML pages when not empty
  // Orderly stop: wait this long for requests in flight. When absent it covers the
  // longest request: 2 x BackendTimeout (two calls in a row) + WriteTimeout + 5.
  std::int64_t ShutdownTimeout = 95;
  // Memory bounds: open connections, requests waiting for a worker (503 beyond), and
  // request body bytes held at once (503 beyond; at least twice MaxBodyBytes).
  std::int64_t MaxConnections = 10000;
  std::int64_t MaxQueuedRequests = 256;
  std::int64_t MaxBufferedBodyBytes = 64 * 1024 * 1024;
  // Origins ("https://www.utility.example") besides the portal's own whose pages may
  // send it forms.
  std::vector<std::string> TrustedOrigins;
  // The admin listener (health, readiness, metrics), e.g. "127.0.0.1:9090"; empty: none.
  std::string AdminPort;
  // Earlier cookie keys, read but never written: [[OldKeys]] tables while rotating.
  std::vector<KeyPair> OldKeys;
  // Shared state (failed sign-ins, revoked sessions): redis://[:password@]host:port[/db],
  // or empty for an in-process store.
  std::string Redis;
  std::string RedisPrefix = "portal:";
  std::int64_t LoginAttempts = 5;  // failures per account within LoginWindow; 0: no limit
  std::int64_t LoginWindow = 900;  // seconds
  // Bounds of the in-process store: failure counts (the oldest goes when full) and
  // revocations (never dropped early; at the bound new sign-ins are refused).
  std::int64_t StoreCapacity = 200'000;
  std::int64_t RevocationCapacity = 100'000;
  // A cookie issued without a session identifier cannot be revoked: when set, it reads
  // as a new, signed-out session.
  bool RequireSessionID = false;
  // The overview warns when the estimated days of credit left are at most this many.
  std::int64_t LowCreditDays = 3;
  // "text" (the classic line) or "json" (one object per line).
  std::string LogFormat = "text";
  // Peers ("10.0.0.1", "10.0.0.0/8") whose X-Forwarded-For and X-Request-ID are believed.
  std::vector<std::string> TrustedProxies;
  // Plain 404, 405 and 500 answers of the pages rendered from static/error.html, and a
  // fixed page instead of a closed connection where a template set cannot be built.
  bool ErrorPages = false;
  // Seconds a browser may keep a static file before asking again (validators kept).
  std::int64_t StaticMaxAge = 86400;
  // SO_REUSEPORT on the public listener: a new process can listen beside one that drains.
  bool ReusePort = false;
  // Secrets kept in files of their own (the value is the content without one final
  // newline; a relative name is looked up in $CREDENTIALS_DIRECTORY when systemd sets it).
  // loadConfig reads them into the settings above; setting both forms is an error.
  std::string HMACKeyFile;
  std::string BlockKeyFile;
  std::string SystemPassFile;
  std::string RedisPasswordFile;  // the password of the Redis URL, which then carries none
  // Where the compiled message catalogs are (<dir>/<lang>/LC_MESSAGES/portal.mo);
  // empty: "locale" beside the executable.
  std::string LocaleDir;
};

struct options {
  std::string confFile = "config.toml";
  bool check = false;    // check the configuration and the templates, then exit
  bool version = false;  // print the version and the source revision, then exit
  // -listen and -admin-listen: instead of Port and AdminPort, so that instances share
  // one file. Unset when not given; given empty, they mean what an empty setting means.
  std::optional<std::string> listen;
  std::optional<std::string> adminListen;
};

// Why the command line was refused: the text to print on standard error (the message
// and the usage text) and the exit status (2).
struct CommandLineError {
  std::string output;
  int exitStatus = 2;
};
std::expected<options, CommandLineError> parseCommandLine(int argc, const char* const* argv);

// Reads and decodes the configuration file. The error
// is the log text of the failure ("error reading config file: ...", "error parsing
// config file: line N: ..."); the caller logs it and exits with status 1. Warnings
// (file not closed) go to the log.
std::expected<config, std::string> loadConfig(const std::string& path);
// Told each warning as it is met, e.g. the log.
using WarningSink = std::function<void(std::string_view)>;
// The configuration with the secret files named by the *File settings read into their
// settings. Errors name the setting and the file, never the content; a warning (a file
// other users may read) goes to warn as it is met. loadConfig calls it; decodeConfig
// does not.
std::expected<config, std::string> readSecretFiles(config cfg, const WarningSink& warn);
// Decodes TOML text (no file I/O); same error texts as loadConfig for decoding errors.
std::expected<config, std::string> decodeConfig(std::string_view text, std::string_view sourceName);

}  // namespace core
