#include "backend/client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "backend/curl_handle.hpp"
#include "backend/decode.hpp"
#include "backend/transfers.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"
#include "util/ascii.hpp"

namespace backend {
// Members of Client::Call, so not in the anonymous namespace.
namespace call_parts {

// Collects the reply body. It stops the transfer when the reply is not a 200 (its body
// is never read) or grows past the bound, and remembers why.
struct BodySink {
  CURL* curl = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool notOK = false;
  bool tooLarge = false;
};

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

}  // namespace call_parts

namespace {
using call_parts::BodySink;
using call_parts::UrlHandle;

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* sink = static_cast<BodySink*>(userp);
  std::size_t n = size * count;
  long code = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &code);
  if (code != 200) {
    sink->notOK = true;
    return 0;
  }
  if (n > sink->limit - sink->body.size()) {
    sink->tooLarge = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

std::string requestFailed(const std::string& host, std::string_view why) {
  return "failed making request to API at " + host + " error: " + maskURL(why);
}
std::string statusFailed(const std::string& host, long code) {
  return "failed making request to API at " + host + " got status code: " + std::to_string(code);
}
std::string readFailed(const std::string& host, std::string_view why) {
  return "failed processing response from API server at " + host + " error: " + maskURL(why);
}

// Whether these credentials can travel as HTTP Basic credentials, or why not: a colon
// ends the user name (RFC 7617) and curl cuts a value at NUL, so the backend would
// check other credentials than the ones given. The text names no credential.
std::expected<void, std::string_view> checkCredentials(std::string_view user,
                                                       std::string_view pass) {
  auto hasControl = [](std::string_view s) {
    return std::ranges::any_of(s, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  };
  if (user.find(':') != std::string_view::npos)
    return std::unexpected(
        "the user name holds a colon, which HTTP Basic credentials cannot carry");
  if (hasControl(user) || hasControl(pass))
    return std::unexpected("the user name or password holds a control character");
  return {};
}

// Reads may be resent; anything else changes something at the backend (payment,
// voucher, settings, password reset) and must reach it at most once.
bool isRead(const Params& params) {
  auto mode = params.find("mode");
  if (mode == params.end()) return false;
  for (std::string_view read : {"balance", "history", "authtest"})
    if (util::equalFold(mode->second, read)) return true;
  return false;
}

// The address as curl parses it, or nothing when curl would connect anywhere but the
// configured host (a "@", "/" or "#" in it, or anything else curl reads another way).
UrlHandle parseTarget(const std::string& target, std::string_view host) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, target.c_str(), 0) != CURLUE_OK) return nullptr;
  auto part = [&](CURLUPart which) {
    char* text = nullptr;
    std::string out;
    if (curl_url_get(u.get(), which, &text, 0) == CURLUE_OK && text) out = text;
    curl_free(text);
    return out;
  };
  std::string authority = part(CURLUPART_HOST);
  if (std::string port = part(CURLUPART_PORT); !port.empty()) authority += ":" + port;
  if (!part(CURLUPART_USER).empty() || !util::equalFold(authority, host)) return nullptr;
  return u;
}

// How a call ended, as the metrics name it.
std::string_view outcomeOf(const Reply& r) {
  if (r) return "ok";
  switch (r.error().kind) {
    case BackendError::Kind::Status:
      return "http_error";
    case BackendError::Kind::Read:
      return "read_error";
    case BackendError::Kind::Decode:
      return "decode_error";
    case BackendError::Kind::Busy:
      return "queue_timeout";
    case BackendError::Kind::Transport:
      break;
  }
  return "transport_error";
}

Reply failure(BackendError::Kind kind, std::string text, bool mayHaveTakenEffect = false) {
  return std::unexpected(BackendError{
      .kind = kind, .text = std::move(text), .mayHaveTakenEffect = mayHaveTakenEffect});
}

// A 4xx is the backend's refusal; a 5xx may come after the work was done.
Reply statusFailure(const std::string& host, long code) {
  return std::unexpected(BackendError{.kind = BackendError::Kind::Status,
                                      .text = statusFailed(host, code),
                                      .mayHaveTakenEffect = code >= 500,
                                      .status = code});
}

}  // namespace

Client::Client(const core::config& cfg)
    : portals_(cfg.Portals.begin(), cfg.Portals.end()),
      connectTimeout_(cfg.BackendConnectTimeout > 0 ? static_cast<long>(cfg.BackendConnectTimeout)
                                                    : 0),
      timeout_(cfg.BackendTimeout > 0 ? static_cast<long>(cfg.BackendTimeout) : 0),
      maxReplyBytes_(
          cfg.BackendMaxReplyBytes > 0 ? static_cast<std::size_t>(cfg.BackendMaxReplyBytes) : 0),
      maxRecords_(cfg.BackendMaxRecords > 0 ? static_cast<std::size_t>(cfg.BackendMaxRecords) : 0),
      maxInFlight_(cfg.BackendMaxInFlight > 0 ? static_cast<std::size_t>(cfg.BackendMaxInFlight)
                                              : 0),
      queueTimeout_(
          std::chrono::seconds(cfg.BackendQueueTimeout > 0 ? cfg.BackendQueueTimeout : 0)) {}

std::string Client::portalURL(std::string_view portal) const {
  auto it = portals_.find(portal);
  return it == portals_.end() ? std::string() : it->second.URL;
}

// One call between its checks and its reply: what the transfer writes into and needs.
struct Client::Call {
  std::string host;
  std::string user, pass;
  bool read = false;
  UrlHandle target;
  EasyHandle easy;
  BodySink sink;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr,
                                                                      &curl_slist_free_all};
  Transfer transfer;
  std::optional<Reply> early;  // failed before anything was sent
};

void Client::prepare(Call& call, std::string_view portal, std::string_view username,
                     std::string_view password, const Params& params) const {
  using Kind = BackendError::Kind;
  call.host = portalURL(portal);
  const std::string& host = call.host;
  const std::string url = getAPIURL(portal, username, password, params);
  if (core::debugLogging()) core::logHandler("debug", "API call " + maskURL(url));

  // An unknown key has no host: nothing to connect to, and nothing is sent.
  if (host.empty()) {
    call.early =
        failure(Kind::Transport, requestFailed(host, "no backend is configured for this portal"));
    return;
  }
  if (auto usable = checkCredentials(username, password); !usable) {
    call.early = failure(Kind::Transport, requestFailed(host, usable.error()));
    return;
  }
  // Credentials travel only in the Authorization header; curl never sees or logs them.
  call.target = parseTarget("https://" + hostPathQuery(portal, params), host);
  if (!call.target) {
    call.early = failure(Kind::Transport, requestFailed(host,
                                                        "the request address does not "
                                                        "name the configured host"));
    return;
  }
  call.easy = takeEasyHandle();
  if (!call.easy) {
    call.early =
        failure(Kind::Transport, requestFailed(host, "HTTP client could not be initialised"));
    return;
  }
  CURL* curl = call.easy.get();
  call.user = std::string(username);
  call.pass = std::string(password);
  call.sink.curl = curl;
  call.sink.limit = maxReplyBytes_;

  curl_easy_setopt(curl, CURLOPT_CURLU, call.target.get());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Without CURLOPT_UNRESTRICTED_AUTH curl sends the credentials to the first host only.
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, call.user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, call.pass.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // libcurl ignores these variables; OpenSSL-based tools honour them, and so do we.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
    curl_easy_setopt(curl, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir)
    curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
  if (connectTimeout_ > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, connectTimeout_);
  if (timeout_ > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &call.sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, call.errbuf);
  call.read = isRead(params);
  if (!call.read) {
    // curl resends a request on a new connection when a reused one dies before any
    // reply byte; it never does so on a connection it has just opened. Forbidding reuse
    // as well gives each redirect hop its own connection too.
    curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  }

  // The request's id, so that the backend's log can be matched with ours.
  if (const auto* request = core::currentRequest())
    call.headers.reset(curl_slist_append(nullptr, ("X-Request-ID: " + request->id).c_str()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, call.headers.get());

  call.transfer.easy = curl;
  call.transfer.portal = std::string(portal);
  call.transfer.maxInFlight = maxInFlight_;
  call.transfer.queueTimeout = queueTimeout_;
}

Reply Client::finish(Call& call) const {
  using Kind = BackendError::Kind;
  if (call.early) return std::move(*call.early);
  const std::string& host = call.host;
  CURL* curl = call.easy.get();
  if (call.transfer.queueTimedOut) {
    auto waited = std::chrono::duration_cast<std::chrono::seconds>(call.transfer.waited);
    return failure(Kind::Busy,
                   requestFailed(host, "the backend is busy: no call slot came free within " +
                                           std::to_string(waited.count()) + "s (" +
                                           std::to_string(maxInFlight_) + " calls at once)"));
  }
  CURLcode rc = call.transfer.result;
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  long sentBytes = 0;  // of the request (all hops); 0 when it never went out
  curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sentBytes);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // errbuf dies with this call
  curl_easy_setopt(curl, CURLOPT_CURLU, nullptr);        // and so does target
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);   // and so does the header list
  const auto& sink = call.sink;
  const char* errbuf = call.errbuf;

  if (sink.notOK) return statusFailure(host, code);
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (sink.tooLarge)
      return failure(Kind::Read,
                     readFailed(host, "reply longer than " + std::to_string(sink.limit) + " bytes"),
                     true);
    // A failure after a 200 header is a broken body; a time-out stays a failed request.
    if (code == 200 && rc != CURLE_OPERATION_TIMEDOUT)
      return failure(Kind::Read, readFailed(host, why), true);
    return failure(Kind::Transport, requestFailed(host, why), sentBytes > 0);
  }
  if (code != 200) return statusFailure(host, code);

  auto decoded = decodeAPIResponse(sink.body, maxRecords_);
  if (!decoded) {
    const APIResponse& partial = decoded.error().partial;
    return std::unexpected(
        BackendError{.kind = Kind::Decode,
                     .text = "failed processing json from response error: " + decoded.error().text,
                     .answered = !partial.Status.empty() || partial.Error != 0,
                     .mayHaveTakenEffect = true});
  }
  return std::move(*decoded);
}

std::vector<Reply> Client::sendAPIRequests(std::string_view portal, std::string_view username,
                                           std::string_view password,
                                           std::span<const Params> calls) const {
  auto started = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<Call>> prepared;
  std::vector<Transfer*> transfers;
  for (const auto& params : calls) {
    prepared.push_back(std::make_unique<Call>());
    prepare(*prepared.back(), portal, username, password, params);
    if (!prepared.back()->early) transfers.push_back(&prepared.back()->transfer);
  }
  performAll(transfers);
  auto took = std::chrono::steady_clock::now() - started;
  std::vector<Reply> replies;
  core::setRequestPortal(core::logSafe(portal));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    replies.push_back(finish(*prepared[i]));
    const Reply& result = replies.back();
    auto mode = calls[i].find("mode");
    std::string_view modeName = mode == calls[i].end() ? "none" : std::string_view(mode->second);
    metrics::countBackendCall(portal, modeName, outcomeOf(result), took);
    if (!result && result.error().kind == BackendError::Kind::Busy)
      core::logHandler("warn", "backend call to portal " + core::logSafe(portal) +
                                   " refused: " + std::to_string(maxInFlight_) +
                                   " calls already under way and none ended within " +
                                   std::to_string(queueTimeout_.count() / 1000) +
                                   "s (BackendMaxInFlight, BackendQueueTimeout)");
    core::logEvent("info", "backend call",
                   {{"mode", core::logSafe(modeName)},
                    {"outcome", std::string(outcomeOf(result))},
                    {"duration_ms", std::chrono::duration<double, std::milli>(took).count()}});
  }
  return replies;
}

Reply Client::sendAPIRequest(std::string_view portal, std::string_view username,
                             std::string_view password, const Params& params) const {
  return std::move(sendAPIRequests(portal, username, password, std::span(&params, 1)).front());
}

}  // namespace backend
