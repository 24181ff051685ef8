#include "http/server.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/fibers.hpp"
#include "core/log.hpp"
#include "http/listen_address.hpp"
#include "http/sniff.hpp"
#include "http/text.hpp"
#include "metrics/metrics.hpp"
#include "util/ascii.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto tupleAwait = asio::as_tuple(asio::use_awaitable);

std::string formatPeer(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6() && addr.to_v6().is_v4_mapped())
    addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  std::string host = addr.to_string();
  if (addr.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(ep.port());
}

void setDeadline(beast::tcp_stream& stream, std::chrono::milliseconds d) {
  if (d.count() > 0) {
    stream.expires_after(d);
  } else {
    stream.expires_never();
  }
}

std::string formatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string lowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f ||
        std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

// A handler's header value never splits the answer: line breaks become blanks.
std::string safeValue(std::string_view v) {
  std::string out(v);
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

}  // namespace

// An open connection. Between requests it is owned only by the pending read of the next
// request's first byte (and the registry), with no coroutine frame alive: an idle
// connection costs its socket, this object and one pending operation. Every field is
// touched only on the connection's strand.
struct Connection {
  explicit Connection(tcp::socket socket, std::string peerAddress, std::size_t bufferLimit)
      : stream(std::move(socket)), buffer(bufferLimit), peer(std::move(peerAddress)) {}
  beast::tcp_stream stream;
  // Whatever the client sends unparsed (a head, a chunk-size line, a trailer) has to
  // fit here; the body passes through on its way to the parser's own limit.
  beast::flat_buffer buffer;
  std::string peer;
  bool waiting = false;  // no byte of the next request read yet
  bool reading = false;  // a request begun and not yet read whole
  bool first = true;     // no request read yet
  bool closed = false;
  char firstByte = 0;
};

struct Server::Impl {
  Handler handler;
  ServerOptions opts;
  asio::io_context ioc;
  // Handlers run as fibers on opts.workerThreads threads: one waiting on a backend
  // holds its stack, not a thread.
  core::FiberPool pool;
  // The listener's state (the acceptor, the pause at maxConnections) is touched only on
  // this strand.
  asio::strand<asio::io_context::executor_type> acceptStrand{asio::make_strand(ioc)};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer acceptResume{acceptStrand};  // waited on while at the cap
  bool acceptPaused = false;
  std::vector<std::thread> threads;
  std::atomic<bool> stopped{false};
  std::atomic<bool> stopping{false};       // shutdown() called
  std::atomic<std::size_t> busy{0};    // handlers started on the pool, not finished
  std::atomic<std::size_t> queued{0};  // requests given to the pool, not yet started
  std::atomic<std::size_t> bodyBytes{0};   // reserved for request bodies
  std::atomic<std::size_t> bodyPeak{0};    // most reserved since memory was last trimmed
  bool drainTimedOut = false;              // on the io_context only
  asio::steady_timer drainTimer{ioc};
  mutable std::mutex connMu;
  std::unordered_set<std::shared_ptr<Connection>> connections;
  std::size_t connectionPeak = 0;  // most open since memory was last trimmed; under connMu

  // One request's body bytes, counted against maxBufferedBodyBytes until the request
  // is done.
  class BodyReservation {
   public:
    explicit BodyReservation(Impl& impl) : impl_(impl) {}
    ~BodyReservation() { impl_.releaseBody(bytes_); }
    BodyReservation(const BodyReservation&) = delete;
    BodyReservation& operator=(const BodyReservation&) = delete;
    bool growTo(std::size_t total) {
      if (total <= bytes_) return true;
      if (!impl_.reserveBody(total - bytes_)) return false;
      bytes_ = total;
      return true;
    }

   private:
    Impl& impl_;
    std::size_t bytes_ = 0;
  };

  Impl(Handler h, ServerOptions o)
      : handler(std::move(h)),
        opts(std::move(o)),
        ioc(static_cast<int>(std::max<std::size_t>(1, opts.ioThreads))),
        pool(std::max<std::size_t>(1, opts.workerThreads)) {}

  asio::awaitable<void> acceptLoop(tcp::acceptor& acc);
  bool atConnectionCap() const;
  void openConnection(tcp::socket socket);
  // Waits, without a coroutine, for the first byte of the next request.
  void awaitRequest(std::shared_ptr<Connection> conn);
  // Serves requests while they follow each other, then goes back to awaitRequest.
  asio::awaitable<void> serveRequests(std::shared_ptr<Connection> conn);
  // One request on the connection, in its phases; false when the connection is done.
  asio::awaitable<bool> serveRequest(Connection& conn);
  struct ReadOutcome {
    beast::error_code ec;      // what ended the read, to answer when it can be answered
    bool broken = false;       // the connection failed: nothing more can be sent
    bool unavailable = false;  // stopping, or no room for the body: answer 503
  };
  asio::awaitable<ReadOutcome> readRequest(Connection& conn,
                                           bhttp::request_parser<bhttp::string_body>& parser,
                                           BodyReservation& body);
  // False when the request was not run: too many wait for a worker already.
  asio::awaitable<bool> dispatch(Request& req, ResponseWriter& w);
  asio::awaitable<bool> runOnWorker(Request& req, ResponseWriter& w);
  bool reserveBody(std::size_t n);
  void releaseBody(std::size_t n);
  void trimMemory();
  // Writes a last answer and closes the connection gently.
  template <class Response>
  asio::awaitable<void> answerAndClose(beast::tcp_stream& stream, Response& answer);
  // A lingering close waits for a slow uploader; while stopping it keeps the stop short.
  std::chrono::milliseconds lingerIdle() const {
    return stopping ? std::chrono::milliseconds(500) : std::chrono::milliseconds(2000);
  }
  std::chrono::milliseconds lingerTotal() const {
    return stopping ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(10000);
  }
  void closeConnection(const std::shared_ptr<Connection>& conn);
  void stopWaiting(std::shared_ptr<Connection> conn);
  bool headArrived(Connection& conn) const;
  void runHandler(Request& req, ResponseWriter& w);
  void beginShutdown();
  void forget(const std::shared_ptr<Connection>& conn);
};

namespace {

// What a lingering close reads and drops at most: a refused body or two.
constexpr std::size_t kMaxLingerBytes = std::size_t{8} << 20;

// After the last answer on a connection: stop sending, then read and drop what the
// client still sends, so that a close with unread data does not reset the connection
// before the client has read the answer. A client busy with many uploads may pause
// between sends, so each read may wait `idle`; the whole drain ends after `total`.
asio::awaitable<void> closeLingering(beast::tcp_stream& stream, std::chrono::milliseconds idle,
                                     std::chrono::milliseconds total) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (!ec) {
    std::array<char, 4096> sink;
    std::size_t drained = 0;
    auto end = std::chrono::steady_clock::now() + total;
    while (drained < kMaxLingerBytes) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left <= std::chrono::milliseconds(0)) break;
      stream.expires_after(std::min(idle, left));
      auto [rec, n] = co_await stream.async_read_some(asio::buffer(sink), tupleAwait);
      if (rec) break;
      drained += n;
    }
  }
  stream.close();
}

bhttp::response<bhttp::string_body> plainError(int status, std::string_view text,
                                               unsigned version) {
  bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status), version};
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.set(bhttp::field::date, formatHttpDate(std::time(nullptr)));
  res.body() = std::string(text) + "\n";
  res.keep_alive(false);
  res.prepare_payload();
  return res;
}

// Seconds a client is asked to wait after a 503: enough for a burst to pass.
constexpr int kRetryAfterSeconds = 5;

// The server cannot take the request now (stopping, or at a bound); the client may try
// again, here or at another instance.
bhttp::response<bhttp::string_body> unavailable(unsigned version) {
  auto res = plainError(503, "503 Service Unavailable", version);
  res.set(bhttp::field::retry_after, std::to_string(kRetryAfterSeconds));
  return res;
}

// Below these, what a burst leaves in the allocator is not worth a trim.
constexpr std::size_t kTrimAfterBodyBytes = 4u << 20;
constexpr std::size_t kTrimAfterConnections = 256;

// The answer to a request that could not be read, or none (time-out, peer gone).
std::optional<bhttp::response<bhttp::string_body>> answerReadError(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow)
    return plainError(431, "431 Request Header Fields Too Large", 11);
  if (ec == bhttp::error::body_limit) return plainError(413, "413 Request Entity Too Large", 11);
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return std::nullopt;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category())
    return plainError(400, "400 Bad Request", 11);
  return std::nullopt;
}

// Why a request never reached a handler, as the dropped-requests metric names it.
std::string_view dropReason(const beast::error_code& ec) {
  if (ec == beast::error::timeout) return "timeout";
  if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow ||
      ec == bhttp::error::body_limit)
    return "too_large";
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category() &&
      ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message)
    return "malformed";
  return "closed";
}

bhttp::response<bhttp::string_body> buildResponse(Request& req, ResponseWriter& w,
                                                  bool& keepAlive) {
  int status = w.status() == 0 ? 200 : w.status();
  if (status < 100 || status > 999) status = 500;
  Headers& h = w.header();
  bool bodyAllowed = !(status / 100 == 1 || status == 204 || status == 304);
  if (!bodyAllowed) w.body().clear();
  if (bodyAllowed && !h.has("Content-Type") && !w.body().empty())
    h.set("Content-Type", detectContentType(w.body()));
  if (!h.has("Date")) h.set("Date", formatHttpDate(std::time(nullptr)));
  h.set("X-Content-Type-Options", "nosniff");  // every answer, whoever wrote it
  for (auto v : h.values("Connection"))
    if (util::equalFold(trimSpace(v), "close")) keepAlive = false;
  h.del("Connection");
  h.del("Content-Length");
  h.del("Transfer-Encoding");

  bhttp::response<bhttp::string_body> res;
  res.version(req.version);
  res.result(static_cast<unsigned>(status));
  for (const auto& [name, value] : h.fields())
    if (isToken(name)) res.insert(name, safeValue(value));
  if (bodyAllowed) res.content_length(w.body().size());
  if (req.method != "HEAD") res.body() = std::move(w.body());
  res.keep_alive(keepAlive);
  return res;
}

}  // namespace

void Server::Impl::runHandler(Request& req, ResponseWriter& w) {
  try {
    // A form past the parser's bounds never reaches a handler, which would otherwise
    // see it as a form without values.
    if (auto within = req.withinFormLimits(); !within) {
      error(w, "400 Bad Request: " + within.error(), 400);
      w.header().set("Connection", "close");
    } else {
      handler(w, req);
    }
    if (!w.abandoned() && opts.beforeSend) {
      // The hook sees the final content type, sniffed when the handler set none.
      if (!w.header().has("Content-Type") && !w.body().empty())
        w.header().set("Content-Type", detectContentType(w.body()));
      opts.beforeSend(req, w);
    }
  } catch (const std::exception& e) {
    w.abandon(e.what());
  } catch (...) {
    w.abandon("unknown exception");
  }
}

void Server::Impl::openConnection(tcp::socket socket) {
  beast::error_code ec;
  auto remote = socket.remote_endpoint(ec);
  if (ec) return;
  auto conn = std::make_shared<Connection>(std::move(socket), formatPeer(remote),
                                           std::max<std::size_t>(opts.maxHeaderBytes, 1));
  {
    std::lock_guard lock(connMu);
    connections.insert(conn);
    connectionPeak = std::max(connectionPeak, connections.size());
  }
  asio::dispatch(conn->stream.get_executor(), [this, conn] { awaitRequest(conn); });
}

void Server::Impl::awaitRequest(std::shared_ptr<Connection> conn) {
  // Between requests: wait for the first byte of the next one holding no buffer, so an
  // idle connection costs little, and an orderly stop can close it without cutting a
  // request.
  if (stopping) {
    stopWaiting(std::move(conn));
    return;
  }
  conn->buffer.shrink_to_fit();
  setDeadline(conn->stream, conn->first ? opts.headerTimeout : opts.idleTimeout);
  conn->waiting = true;
  auto& stream = conn->stream;
  auto into = asio::buffer(&conn->firstByte, 1);  // before conn moves into the handler
  stream.async_read_some(
      into, [this, conn = std::move(conn)](const beast::error_code& rec, std::size_t n) mutable {
        conn->waiting = false;
        if (stopping && rec == asio::error::operation_aborted) {
          stopWaiting(std::move(conn));
          return;
        }
        if (rec || n != 1) {
          closeConnection(conn);
          return;
        }
        auto dst = conn->buffer.prepare(1);
        std::memcpy(dst.data(), &conn->firstByte, 1);
        conn->buffer.commit(1);
        if (!conn->first) setDeadline(conn->stream, opts.headerTimeout);
        auto exec = conn->stream.get_executor();
        conn->reading = true;  // from here a stop answers 503 rather than wait for the rest
        asio::co_spawn(exec, serveRequests(std::move(conn)), asio::detached);
      });
}

asio::awaitable<void> Server::Impl::serveRequests(std::shared_ptr<Connection> conn) {
  bool more = true;
  while (more) {
    conn->first = false;
    bool served = co_await serveRequest(*conn);
    if (!served) {
      closeConnection(conn);
      more = false;
    } else if (conn->buffer.size() == 0) {
      // Nothing pipelined: no frame stays alive while the connection idles.
      awaitRequest(conn);
      more = false;
    } else {
      setDeadline(conn->stream, opts.headerTimeout);
    }
  }
}

// A stop met a connection between requests. Bytes already waiting in the socket are a
// request this server has not read yet (a busy I/O thread, or the stop's cancel came
// first): it gets its 503 like a request being received; an idle one just closes.
void Server::Impl::stopWaiting(std::shared_ptr<Connection> conn) {
  beast::error_code ec;
  if (conn->stream.socket().available(ec) == 0 || ec) {
    closeConnection(conn);
    return;
  }
  auto exec = conn->stream.get_executor();
  conn->reading = true;
  asio::co_spawn(exec, serveRequests(std::move(conn)), asio::detached);
}

// Whether a whole request head has arrived: in the connection's buffer, or waiting in
// the socket (looked at without taking it, so the reader sees it as always).
bool Server::Impl::headArrived(Connection& conn) const {
  const auto held = conn.buffer.data();
  std::string have(static_cast<const char*>(held.data()), held.size());
  if (have.find("\r\n\r\n") != std::string::npos) return true;
  beast::error_code ec;
  std::size_t waiting = conn.stream.socket().available(ec);
  if (ec || waiting == 0) return false;
  std::string peek(std::min(waiting, opts.maxHeaderBytes), '\0');
  std::size_t n =
      conn.stream.socket().receive(asio::buffer(peek), tcp::socket::message_peek, ec);
  if (ec) return false;
  have.append(peek, 0, n);
  return have.find("\r\n\r\n") != std::string::npos;
}

void Server::Impl::closeConnection(const std::shared_ptr<Connection>& conn) {
  if (conn->closed) return;
  conn->closed = true;
  conn->stream.close();
  forget(conn);
}

// Reads the head, then the body (after a 100 Continue when asked), counting the body
// against maxBufferedBodyBytes before it is read.
asio::awaitable<Server::Impl::ReadOutcome> Server::Impl::readRequest(
    Connection& conn, bhttp::request_parser<bhttp::string_body>& parser, BodyReservation& body) {
  auto& stream = conn.stream;
  auto& buffer = conn.buffer;
  // While set, beginShutdown cancels the read; a request not read whole by then gets 503.
  conn.reading = true;
  struct Done {
    Connection& c;
    ~Done() { c.reading = false; }
  } done{conn};
  const ReadOutcome unavailableNow{{}, false, true};
  // The stop cancels the read or shuts the receiving side (see beginShutdown).
  auto cutByStop = [this](const beast::error_code& ec) {
    return stopping && (ec == asio::error::operation_aborted || ec == asio::error::eof ||
                        ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message);
  };
  // During a stop, a request whose head is here already (a restart's last arrivals) is
  // served; one still arriving gets 503.
  if (stopping && !headArrived(conn)) co_return unavailableNow;

  parser.header_limit(static_cast<std::uint32_t>(
      std::min<std::size_t>(opts.maxHeaderBytes, std::numeric_limits<std::uint32_t>::max())));
  parser.body_limit(opts.maxBodyBytes);
  auto [hec, hn] = co_await bhttp::async_read_header(stream, buffer, parser, tupleAwait);
  if (cutByStop(hec)) co_return unavailableNow;
  // Any transfer coding but a final "chunked" leaves the body's end unknown; read it
  // as a length-less body and the next request could be smuggled inside it.
  if (!hec && !parser.get()[bhttp::field::transfer_encoding].empty() && !parser.chunked())
    hec = bhttp::error::bad_transfer_encoding;
  if (hec || parser.is_done()) co_return ReadOutcome{hec};
  if (stopping) co_return unavailableNow;
  // A length is known before any of the body arrives (the parser reserves it whole).
  auto length = parser.content_length();
  if (length && !body.growTo(static_cast<std::size_t>(*length))) co_return unavailableNow;
  const auto& fields = parser.get();
  if (fields.version() >= 11 &&
      util::equalFold(trimSpace(fields[bhttp::field::expect]), "100-continue")) {
    setDeadline(stream, opts.writeTimeout);
    static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
    auto [wec, wn] =
        co_await asio::async_write(stream, asio::buffer(cont.data(), cont.size()), tupleAwait);
    if (wec) co_return ReadOutcome{wec, true};
  }
  setDeadline(stream, opts.bodyTimeout);
  if (length) {
    auto [bec, bn] = co_await bhttp::async_read(stream, buffer, parser, tupleAwait);
    if (cutByStop(bec)) co_return unavailableNow;
    co_return ReadOutcome{bec};
  }
  // Chunked: the body grows as it comes, a reallocation at a time; count the most the
  // next read can make it take (the string doubles its capacity) before reading.
  while (!parser.is_done()) {
    const auto& b = parser.get().body();
    std::size_t need = b.size() + buffer.max_size();
    std::size_t worst = need <= b.capacity() ? b.capacity() : std::max(need, 2 * b.capacity());
    if (!body.growTo(worst)) co_return unavailableNow;
    auto [bec, bn] = co_await bhttp::async_read_some(stream, buffer, parser, tupleAwait);
    if (cutByStop(bec)) co_return unavailableNow;
    if (bec) co_return ReadOutcome{bec};
  }
  co_return ReadOutcome{};
}

bool Server::Impl::reserveBody(std::size_t n) {
  std::size_t cur = bodyBytes.load();
  do {
    if (opts.maxBufferedBodyBytes != 0 && cur + n > opts.maxBufferedBodyBytes) return false;
  } while (!bodyBytes.compare_exchange_weak(cur, cur + n));
  std::size_t peak = bodyPeak.load();
  while (cur + n > peak && !bodyPeak.compare_exchange_weak(peak, cur + n)) {
  }
  return true;
}

void Server::Impl::releaseBody(std::size_t n) {
  if (n == 0) return;
  if (bodyBytes.fetch_sub(n) == n && bodyPeak.exchange(0) >= kTrimAfterBodyBytes) trimMemory();
}

// After a burst the allocator keeps the freed pages; give them back to the system.
void Server::Impl::trimMemory() {
  asio::post(ioc, [] { ::malloc_trim(0); });
}

// Inline on the I/O thread when the request cannot wait on anything, else on a worker
// and back.
asio::awaitable<bool> Server::Impl::dispatch(Request& req, ResponseWriter& w) {
  if (req.path == "*") {
    w.writeHeader(200);  // OPTIONS *: the server itself has nothing to say
  } else if (opts.runsInline && opts.runsInline(req)) {
    runHandler(req, w);
  } else {
    bool admitted = co_await runOnWorker(req, w);
    co_return admitted;
  }
  co_return true;
}

// Not co_spawn(pool, ...): its completion would go back through the pool's queue, so a
// finished answer would wait there behind other requests. The handler's completion is
// posted straight to the connection's own executor. False when the pool had no room:
// maxQueuedRequests wait for a thread already.
asio::awaitable<bool> Server::Impl::runOnWorker(Request& req, ResponseWriter& w) {
  bool admitted = true;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [this, &req, &w, &admitted](auto resume) {
        auto home = asio::prefer(asio::get_associated_executor(resume),
                                 asio::execution::outstanding_work.tracked);
        auto shared = std::make_shared<decltype(resume)>(std::move(resume));
        ++queued;
        admitted = pool.tryPost(
            [this, &req, &w, shared, home]() mutable {
              --queued;
              ++busy;
              runHandler(req, w);
              --busy;
              asio::post(home, std::move(*shared));
            },
            opts.maxQueuedRequests);
        if (!admitted) {
          --queued;
          asio::post(home, std::move(*shared));
        }
      },
      asio::use_awaitable);
  co_return admitted;
}

template <class Response>
asio::awaitable<void> Server::Impl::answerAndClose(beast::tcp_stream& stream, Response& answer) {
  setDeadline(stream, opts.writeTimeout);
  auto [wec, wn] = co_await bhttp::async_write(stream, answer, tupleAwait);
  if (!wec) co_await closeLingering(stream, lingerIdle(), lingerTotal());
}

asio::awaitable<bool> Server::Impl::serveRequest(Connection& conn) {
  auto& stream = conn.stream;
  const std::string& peer = conn.peer;
  BodyReservation bodyHeld(*this);  // outlives the request that holds the body
  bhttp::request_parser<bhttp::string_body> parser;
  ReadOutcome read = co_await readRequest(conn, parser, bodyHeld);
  if (read.unavailable)
    metrics::countDropped("unavailable");
  else if (read.broken || read.ec)
    metrics::countDropped(read.broken ? "closed" : dropReason(read.ec));
  if (read.broken) co_return false;
  if (read.unavailable) {
    auto answer = unavailable(11);
    co_await answerAndClose(stream, answer);
    co_return false;
  }
  if (read.ec) {
    if (auto answer = answerReadError(read.ec)) co_await answerAndClose(stream, *answer);
    co_return false;
  }

  // Check the target and the host.
  auto msg = parser.release();
  Request req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.version = msg.version() == 10 ? 10 : 11;
  req.remoteAddr = peer;
  bool keepAlive = msg.keep_alive();
  // HTTP/1.0 has no chunked framing: the message is answered, the connection not trusted.
  if (req.version == 10 && msg.count(bhttp::field::transfer_encoding) != 0) keepAlive = false;
  auto hosts = msg.count(bhttp::field::host);
  auto target = parseTarget(req.target);
  if (target) {
    req.path = std::move(target->path);
    req.rawQuery = std::move(target->rawQuery);
  }
  if (!target || (req.path == "*" && req.method != "OPTIONS") || hosts > 1 ||
      (hosts == 0 && req.version == 11)) {
    auto answer = plainError(400, "400 Bad Request", req.version);
    co_await answerAndClose(stream, answer);
    co_return false;
  }
  for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
  req.body = std::move(msg.body());

  auto readAt = std::chrono::steady_clock::now();
  ResponseWriter w;
  if (!co_await dispatch(req, w)) {
    metrics::countDropped("unavailable");
    auto answer = unavailable(req.version);
    if (opts.afterAnswer) opts.afterAnswer(req, 503, std::chrono::steady_clock::now() - readAt);
    co_await answerAndClose(stream, answer);
    co_return false;
  }
  if (w.abandoned()) {
    core::logLine("http: abandoned request from " + peer + ": " + core::logSafe(*w.abandoned()));
    co_return false;
  }

  // Answer.
  if (stopping) keepAlive = false;
  auto res = buildResponse(req, w, keepAlive);
  if (opts.afterAnswer && req.path != "*")
    opts.afterAnswer(req, static_cast<int>(res.result_int()),
                     std::chrono::steady_clock::now() - readAt);
  setDeadline(stream, opts.writeTimeout);
  auto [wec, wn] = co_await bhttp::async_write(stream, res, tupleAwait);
  if (wec) {
    metrics::countDropped("write_failed");
    co_return false;
  }
  if (!keepAlive) {
    co_await closeLingering(stream, lingerIdle(), lingerTotal());
    co_return false;
  }
  co_return true;
}

void Server::Impl::forget(const std::shared_ptr<Connection>& conn) {
  bool last = false, wasAtCap = false, trim = false;
  {
    std::lock_guard lock(connMu);
    wasAtCap = opts.maxConnections != 0 && connections.size() >= opts.maxConnections;
    connections.erase(conn);
    last = connections.empty();
    // Most of a crowd of connections has gone: what their buffers took can go back.
    if (connectionPeak >= kTrimAfterConnections && connections.size() <= connectionPeak / 4) {
      connectionPeak = connections.size();
      trim = true;
    }
  }
  if (wasAtCap)
    asio::post(acceptStrand, [this] {
      if (acceptPaused) acceptResume.cancel();
    });
  if (trim) trimMemory();
  if (last && stopping) asio::post(ioc, [this] { ioc.stop(); });
}

bool Server::Impl::atConnectionCap() const {
  if (opts.maxConnections == 0) return false;
  std::lock_guard lock(connMu);
  return connections.size() >= opts.maxConnections;
}

void Server::Impl::beginShutdown() {
  if (stopping.exchange(true)) return;
  asio::post(acceptStrand, [this] {
    beast::error_code ec;
    acceptor.close(ec);
    acceptResume.cancel();
  });
  asio::post(ioc, [this] {
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(connMu);
      open.assign(connections.begin(), connections.end());
    }
    if (open.empty()) {
      ioc.stop();
      return;
    }
    // A connection's state changes only on its own strand: close it there while it
    // waits for a request, answer 503 there while it is still receiving one (a slow
    // sender would otherwise hold the stop for the whole body time-out).
    for (auto& conn : open) {
      asio::post(conn->stream.get_executor(), [conn] {
        if (conn->closed) return;
        // A read whose completion is already queued escapes the cancel, and the HTTP
        // reader would start another: shutting the receiving side makes every later
        // read of this connection end at once too.
        if (conn->reading) {
          beast::error_code ec;
          conn->stream.socket().shutdown(tcp::socket::shutdown_receive, ec);
        }
        if (conn->waiting || conn->reading) conn->stream.cancel();
      });
    }
    if (opts.shutdownTimeout.count() > 0) {
      drainTimer.expires_after(opts.shutdownTimeout);
      drainTimer.async_wait([this](const beast::error_code& tec) {
        if (tec) return;
        drainTimedOut = true;
        ioc.stop();
      });
    }
  });
}

// Runs on acceptStrand.
asio::awaitable<void> Server::Impl::acceptLoop(tcp::acceptor& acc) {
  auto delay = std::chrono::milliseconds(5);
  while (!stopped && !stopping) {
    if (atConnectionCap()) {
      // Leave new connections in the backlog until one closes (forget() wakes us).
      acceptPaused = true;
      acceptResume.expires_at(asio::steady_timer::time_point::max());
      co_await acceptResume.async_wait(tupleAwait);
      acceptPaused = false;
      continue;
    }
    auto [ec, socket] = co_await acc.async_accept(asio::make_strand(ioc), tupleAwait);
    if (stopping) co_return;  // the socket closes with this frame
    if (ec) {
      if (stopped || ec == asio::error::operation_aborted) co_return;
      // Out of descriptors and the like: back off instead of spinning.
      core::logLine("http: Accept error: " + lowerFirst(ec.message()) + "; retrying in " +
                    std::to_string(delay.count()) + "ms");
      asio::steady_timer timer(acceptStrand, delay);
      co_await timer.async_wait(tupleAwait);
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    delay = std::chrono::milliseconds(5);
    openConnection(std::move(socket));
  }
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}

Server::~Server() {
  stop();
}

std::expected<void, std::string> Server::listen(std::string_view addrIn) {
  auto parsed = parseListenAddress(addrIn);
  if (!parsed) return std::unexpected(parsed.error());
  std::string addr = addrIn.empty() ? ":80" : std::string(addrIn);
  const std::string& host = parsed->host;
  const std::string& port = parsed->port;
  std::vector<tcp::endpoint> endpoints;
  beast::error_code ec;
  if (host.empty() && parsed->numeric) {
    auto portNum = static_cast<unsigned short>(std::stoi(port));
    endpoints.emplace_back(tcp::v6(), portNum);
    endpoints.emplace_back(tcp::v4(), portNum);
  } else {
    tcp::resolver resolver(impl_->ioc);
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return std::unexpected("listen tcp: lookup " + addr + ": " + lowerFirst(ec.message()));
    for (const auto& r : results) endpoints.push_back(r.endpoint());
  }

  std::string lastError = "no suitable address";
  for (const auto& ep : endpoints) {
    auto& acc = impl_->acceptor;
    beast::error_code oec;
    acc.open(ep.protocol(), oec);
    if (oec) {
      lastError = "socket: " + lowerFirst(oec.message());
      continue;
    }
    acc.set_option(asio::socket_base::reuse_address(true), oec);
    if (impl_->opts.reusePort)
      acc.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), oec);
    if (ep.address().is_v6() && ep.address().is_unspecified())
      acc.set_option(asio::ip::v6_only(false), oec);  // one socket for IPv4 and IPv6
    acc.bind(ep, oec);
    if (!oec) acc.listen(asio::socket_base::max_listen_connections, oec);
    if (!oec) return {};
    lastError = "bind: " + lowerFirst(oec.message());
    acc.close(oec);
  }
  return std::unexpected("listen tcp " + addr + ": " + lastError);
}

std::expected<void, std::string> Server::listenOn(int fd) {
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
      (sa.ss_family != AF_INET && sa.ss_family != AF_INET6))
    return std::unexpected("listen: descriptor " + std::to_string(fd) + " is not a TCP socket");
  beast::error_code ec;
  impl_->acceptor.assign(sa.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec)
    return std::unexpected("listen: descriptor " + std::to_string(fd) + ": " +
                           lowerFirst(ec.message()));
  return {};
}

unsigned short Server::port() const {
  beast::error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

std::expected<void, std::string> Server::serve() {
  if (!impl_->acceptor.is_open()) return std::unexpected(std::string("http: server not listening"));
  asio::co_spawn(impl_->acceptStrand, impl_->acceptLoop(impl_->acceptor), asio::detached);
  for (std::size_t i = 1; i < impl_->opts.ioThreads; ++i)
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  if (impl_->drainTimedOut) {
    auto left = openConnections();
    return std::unexpected("http: " + std::to_string(left) +
                           (left == 1 ? " connection" : " connections") + " still open after " +
                           formatDuration(impl_->opts.shutdownTimeout));
  }
  return {};
}

void Server::start() {
  if (!impl_->acceptor.is_open()) return;
  asio::co_spawn(impl_->acceptStrand, impl_->acceptLoop(impl_->acceptor), asio::detached);
  for (std::size_t i = 0; i < std::max<std::size_t>(1, impl_->opts.ioThreads); ++i)
    impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

void Server::shutdown() {
  impl_->beginShutdown();
}

std::size_t Server::busyWorkers() const {
  return impl_->busy;
}

std::size_t Server::queuedRequests() const {
  return impl_->queued;
}

std::size_t Server::bufferedBodyBytes() const {
  return impl_->bodyBytes;
}

bool Server::stopping() const {
  return impl_->stopping;
}

bool Server::responsive(std::chrono::milliseconds within) const {
  auto ran = std::make_shared<std::promise<void>>();
  auto done = ran->get_future();
  asio::post(impl_->ioc, [ran] { ran->set_value(); });
  return done.wait_for(within) == std::future_status::ready;
}

std::size_t Server::openConnections() const {
  std::lock_guard lock(impl_->connMu);
  return impl_->connections.size();
}

void Server::stop() {
  if (impl_->stopped.exchange(true)) return;
  impl_->ioc.stop();
  for (auto& t : impl_->threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  impl_->threads.clear();
  impl_->pool.join();  // handlers in flight finish; their connections are dropped
  beast::error_code ec;
  impl_->acceptor.close(ec);
}

}  // namespace http
