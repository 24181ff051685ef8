// The HTTP/1.1 server: asynchronous connections on a few I/O threads, each request's
// handler run as blocking code on a fiber of its own (core/fibers.hpp) on a few worker
// threads; a handler waiting on a backend call holds its fiber, not a thread. Beast and
// Asio stay inside server.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

struct ServerOptions {
  std::size_t workerThreads = 32;  // threads running handlers (each many, as fibers)
  std::size_t ioThreads = 2;       // threads doing socket I/O and parsing
  // A zero duration means no limit.
  std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);    // request line + fields
  std::chrono::milliseconds bodyTimeout = std::chrono::seconds(30);      // request body
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);     // whole response
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(75);      // between requests
  std::chrono::milliseconds shutdownTimeout = std::chrono::seconds(25);  // see shutdown()
  // The request line and header fields; also the bound of everything else the server
  // holds unparsed: a chunk-size line with its extensions, the trailer. Beyond: 431.
  std::size_t maxHeaderBytes = 16 * 1024;
  std::size_t maxBodyBytes = 1024 * 1024;  // however the body is framed; beyond: 413
  // Connections open at once: at the cap the listener stops accepting (new ones wait in
  // the kernel's backlog) until one closes. Zero: no cap.
  std::size_t maxConnections = 10000;
  // Requests waiting for a worker thread to start them, beyond the idle threads (a
  // handler waiting on the backend does not count); beyond: 503 with Retry-After. Zero:
  // no wait. Handlers in flight are bounded by maxConnections (one per connection).
  std::size_t maxQueuedRequests = 256;
  // Request bodies held in memory at once, being received, waiting or being handled;
  // a body that does not fit gets 503 with Retry-After at once. At least maxBodyBytes.
  std::size_t maxBufferedBodyBytes = 64 * 1024 * 1024;
  // SO_REUSEPORT on the listener: another process may listen on the same address.
  bool reusePort = false;
  // Called on the worker after the handler (not for abandoned requests), once the
  // content type is known (sniffed when the handler set none), before Date and
  // Content-Length are added.
  std::function<void(const Request&, ResponseWriter&)> beforeSend;
  // Requests whose handler never waits on the network (static files) run on the I/O
  // thread: handing them to a worker and back costs more than serving them.
  std::function<bool(const Request&)> runsInline;
  // Called on the I/O thread once an answer to a handled request is built, with its
  // status and the time since the request was read whole.
  std::function<void(const Request&, int status, std::chrono::steady_clock::duration)> afterAnswer;
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listening socket. addr is "host:port", ":port" (every interface) or ""
  // (":80"); the error text names the address as the listener saw it, for example
  // "listen tcp: address 8080: missing port in address".
  std::expected<void, std::string> listen(std::string_view addr);
  // Serves on a listening socket made by someone else (systemd's socket activation);
  // the server owns fd from now on.
  std::expected<void, std::string> listenOn(int fd);
  // The bound port (useful after listening on port 0).
  unsigned short port() const;
  // Serves on the calling thread (and the other I/O threads) until stop() or the end of
  // a shutdown(). After a shutdown whose connections did not all finish within
  // shutdownTimeout it returns an error naming how many were left; their handlers may
  // still be running.
  std::expected<void, std::string> serve();
  // Serves on background threads and returns at once.
  void start();
  // Stops accepting, waits for running handlers, drops open connections.
  void stop();
  // Begins an orderly stop, from any thread, and returns at once: no new connections,
  // connections waiting for a request are closed, connections still receiving one are
  // answered 503 and closed, requests read whole finish and their
  // answers (and any later one on the same connection) carry "Connection: close".
  // serve() returns when the last connection has closed or shutdownTimeout has passed.
  void shutdown();
  // Connections open now, handlers in flight now (running or waiting on the network),
  // requests waiting for a worker thread, bytes
  // of request bodies held, and whether shutdown() was called.
  std::size_t openConnections() const;
  std::size_t busyWorkers() const;
  std::size_t queuedRequests() const;
  std::size_t bufferedBodyBytes() const;
  bool stopping() const;
  // Whether the I/O threads run a task posted now within the time: false when they
  // are stuck or have stopped.
  bool responsive(std::chrono::milliseconds within) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct Target {
  std::string path;  // decoded
  std::string rawQuery;
};
// Parses a request-target into its decoded path and raw query; an error when the target
// is neither origin-form, absolute-form nor "*", or its path escapes are malformed.
std::expected<Target, std::string> parseTarget(std::string_view target);

}  // namespace http
