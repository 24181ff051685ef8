#include "backend/client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "backend/curl_handle.hpp"
#include "backend/decode.hpp"
#include "core/log.hpp"
#include "core/log_format.hpp"
#include "metrics/metrics.hpp"

namespace backend {
namespace {

// Collects the reply body. It stops the transfer when the reply is not a 200 (its body
// is never read) or grows past the bound, and remembers why.
struct BodySink {
  CURL* curl = nullptr;
  std::string body;
  std::size_t limit = 0;
  bool notOK = false;
  bool tooLarge = false;
};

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

// The request address without user information: the credentials go only into the
// Authorization header, and curl never sees or logs them.
std::string stripUserinfo(const std::string& url) {
  std::size_t start = url.find("://");
  if (start == std::string::npos) return url;
  start += 3;
  std::size_t pathStart = url.find('/', start);
  std::size_t at = url.rfind('@', pathStart);
  if (at == std::string::npos || at < start) return url;
  return url.substr(0, start) + url.substr(at + 1);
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
    case BackendError::Kind::Transport:
      break;
  }
  return "transport_error";
}

Reply failure(BackendError::Kind kind, std::string text) {
  return std::unexpected(BackendError{.kind = kind, .text = std::move(text)});
}

}  // namespace

Client::Client(const core::config& cfg)
    : portals_(cfg.Portals.begin(), cfg.Portals.end()),
      connectTimeout_(cfg.BackendConnectTimeout > 0 ? static_cast<long>(cfg.BackendConnectTimeout)
                                                    : 0),
      timeout_(cfg.BackendTimeout > 0 ? static_cast<long>(cfg.BackendTimeout) : 0),
      maxReplyBytes_(cfg.BackendMaxReplyBytes > 0
                         ? static_cast<std::size_t>(cfg.BackendMaxReplyBytes)
                         : 0) {}

std::string Client::portalURL(std::string_view portal) const {
  auto it = portals_.find(portal);
  return it == portals_.end() ? std::string() : it->second.URL;
}

Reply Client::perform(std::string_view portal, std::string_view username,
                      std::string_view password, const Params& params) const {
  using Kind = BackendError::Kind;
  const std::string host = portalURL(portal);
  const std::string url = getAPIURL(portal, username, password, params);
  if (core::debugLogging()) core::logHandler("debug", "API call " + maskURL(url));

  CURL* curl = threadCurlHandle();
  if (!curl)
    return failure(Kind::Transport, requestFailed(host, "HTTP client could not be initialised"));

  const std::string target = stripUserinfo(url);
  const std::string user(username), pass(password);
  BodySink sink;
  sink.curl = curl;
  sink.limit = maxReplyBytes_;
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // Without CURLOPT_UNRESTRICTED_AUTH curl sends the credentials to the first host only.
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, pass.c_str());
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
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);

  // The request's id, so that the backend's log can be matched with ours.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr,
                                                                       &curl_slist_free_all);
  if (const auto* request = core::currentRequest())
    headers.reset(curl_slist_append(nullptr, ("X-Request-ID: " + request->id).c_str()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(curl);
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);  // errbuf dies with this call
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);   // and so does the header list

  if (sink.notOK) return failure(Kind::Status, statusFailed(host, code));
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (sink.tooLarge)
      return failure(Kind::Read, readFailed(host, "reply longer than " +
                                                      std::to_string(sink.limit) + " bytes"));
    // A failure after a 200 header is a broken body; a time-out stays a failed request.
    if (code == 200 && rc != CURLE_OPERATION_TIMEDOUT)
      return failure(Kind::Read, readFailed(host, why));
    return failure(Kind::Transport, requestFailed(host, why));
  }
  if (code != 200) return failure(Kind::Status, statusFailed(host, code));

  APIResponse reply;
  if (auto decoded = decodeAPIResponse(sink.body, reply); !decoded)
    return std::unexpected(
        BackendError{.kind = Kind::Decode,
                     .text = "failed processing json from response error: " + decoded.error(),
                     .answered = !reply.Status.empty() || reply.Error != 0});
  return reply;
}

Reply Client::sendAPIRequest(std::string_view portal, std::string_view username,
                             std::string_view password, const Params& params) const {
  auto started = std::chrono::steady_clock::now();
  Reply result = perform(portal, username, password, params);
  auto mode = params.find("mode");
  auto took = std::chrono::steady_clock::now() - started;
  std::string_view modeName = mode == params.end() ? "none" : std::string_view(mode->second);
  metrics::countBackendCall(portal, modeName, outcomeOf(result), took);
  core::setRequestPortal(core::logSafe(portal));
  core::logEvent("info", "backend call",
                 {{"mode", core::logSafe(modeName)},
                  {"outcome", std::string(outcomeOf(result))},
                  {"duration_ms", std::chrono::duration<double, std::milli>(took).count()}});
  return result;
}

}  // namespace backend
