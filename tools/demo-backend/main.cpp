// The demo vending service: HTTPS on Boost.Beast, one I/O thread, a coroutine per
// connection. The operations live in accounts.cpp and the scripted queue in script.cpp;
// this file only moves bytes.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.hpp"
#include "request.hpp"
#include "script.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Stream = beast::ssl_stream<beast::tcp_stream>;
// Makes an awaited operation return its error code as the first tuple element instead of throwing.
// The structured bindings on the co_await lines below depend on this, and a caller that ignores
// the result ignores the error too.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kUsage =
    "usage: demo-backend --listen HOST:PORT --cert CERT.pem --key KEY.pem "
    "[--data ACCOUNTS.json] [--scripted] [--quiet] [--delay-ms N]\n";

struct Options {
  std::string listen, cert, key, data;
  bool scripted = false;
  bool quiet = false;
  std::int64_t delayMs = 0;  // before every answer from the demo data (a slow backend)
};

// State shared by all connections. Coroutines keep references to it, so it must outlive the
// io_context that owns their frames. data stays null when no --data was given.
struct Service {
  ssl::context tls{ssl::context::tls_server};
  std::unique_ptr<demo::DemoData> data;
  demo::Script script;
  bool scripted = false;
  bool quiet = false;
  std::int64_t delayMs = 0;
};

// What the connection does after an answer.
enum class After { keepAlive, close, drop };

// Returns nullopt after printing the reason; main then adds the usage text and exits with 2. If an
// option is repeated, the last value wins, and an empty value for a required option counts as
// missing.
std::optional<Options> parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances the loop's own index, so the value is consumed here and not parsed as the next
    // option. It returns false when the command line ends first.
    auto value = [&](std::string& dst) {
      if (i + 1 >= argc) return false;
      dst = argv[++i];
      return true;
    };
    bool ok = true;
    if (arg == "--listen") {
      ok = value(o.listen);
    } else if (arg == "--cert") {
      ok = value(o.cert);
    } else if (arg == "--key") {
      ok = value(o.key);
    } else if (arg == "--data") {
      ok = value(o.data);
    } else if (arg == "--scripted") {
      o.scripted = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--delay-ms") {
      std::string ms;
      ok = value(ms);
      if (ok) {
        auto [end, ec] = std::from_chars(ms.data(), ms.data() + ms.size(), o.delayMs);
        // The whole text must be a number: 250 passes, while 250x stops the parse early and is
        // rejected, as are negative and overflowing values.
        ok = ec == std::errc{} && end == ms.data() + ms.size() && o.delayMs >= 0;
      }
    } else {
      std::cerr << "demo-backend: unknown argument " << arg << "\n";
      return std::nullopt;
    }
    if (!ok) {
      std::cerr << "demo-backend: " << arg << " needs a value\n";
      return std::nullopt;
    }
  }
  if (o.listen.empty() || o.cert.empty() || o.key.empty()) {
    std::cerr << "demo-backend: --listen, --cert and --key are required\n";
    return std::nullopt;
  }
  // Both may be given together: queued replies are then used first and the sample data answers
  // once the queue is empty.
  if (o.data.empty() && !o.scripted) {
    std::cerr << "demo-backend: give --data, --scripted or both\n";
    return std::nullopt;
  }
  return o;
}

std::optional<tcp::endpoint> parseListen(std::string_view listen) {
  auto colon = listen.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string host(listen.substr(0, colon));
  std::string port(listen.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty() || host == "localhost") host = "127.0.0.1";
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  // The order of these tests matters: std::stoul runs only on one to five digits, so it cannot
  // throw, and the range check then rejects values such as 70000. Port 0 is accepted and lets the
  // system choose.
  if (ec || port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
      port.size() > 5 || std::stoul(port) > 65535) {
    return std::nullopt;
  }
  return tcp::endpoint(addr, static_cast<unsigned short>(std::stoul(port)));
}

bool sameName(std::string_view a, std::string_view b) {
  return beast::iequals(a, b);
}

// Scripts may ask for a status Beast does not know. The number is still sent as given, with the
// neutral reason "Status" in place of Beast's own placeholder.
std::string statusLine(int status) {
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  if (http::int_to_status(static_cast<unsigned>(status)) == http::status::unknown) {
    reason = "Status";
  }
  std::string line = "HTTP/1.1 ";
  line += std::to_string(status);
  line += ' ';
  line.append(reason);
  line += "\r\n";
  return line;
}

// Completes when all bytes are written or an error occurs, and returns false on error. The caller
// must keep the bytes alive until then, because only a view is held across the suspension.
awaitable<bool> writeBytes(Stream& s, std::string_view bytes) {
  auto [ec, n] = co_await asio::async_write(s, asio::buffer(bytes.data(), bytes.size()), kNoThrow);
  co_return !ec;
}

// Suspends only the calling coroutine, so other connections go on being served by the same thread.
// Zero or a negative delay returns at once.
awaitable<void> sleepFor(std::int64_t ms) {
  if (ms <= 0) co_return;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(kNoThrow);
}

// Sends headers and body in a single write. Content-Length marks where the body ends, which lets
// the client reuse the connection. A failed write gives After::drop, since no further exchange is
// possible on the stream.
awaitable<After> sendJson(Stream& s, int status, std::string_view body, bool keepAlive) {
  std::string msg = statusLine(status);
  msg +=
      "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (!keepAlive) msg += "Connection: close\r\n";
  msg += "\r\n";
  msg += body;
  if (!co_await writeBytes(s, msg)) co_return After::drop;
  co_return keepAlive ? After::keepAlive : After::close;
}

// Plays one queued reply: the initial delay first, then either a reset, a hang or a normal
// response. The reply is taken by value so that the coroutine frame owns the body while views of
// it are being written.
awaitable<After> playScripted(Stream& s, demo::ScriptedReply r, bool keepAlive) {
  co_await sleepFor(r.delayMs);
  auto& tcpStream = beast::get_lowest_layer(s);
  if (r.reset) {
    // Linger 0 makes close() send RST: the client sees the connection torn down.
    boost::system::error_code ec;
    tcpStream.socket().set_option(tcp::socket::linger(true, 0), ec);
    tcpStream.socket().close(ec);
    co_return After::drop;
  }
  if (r.hang) {
    // Never answer; hold the connection until the client goes (or the server stops).
    tcpStream.expires_never();
    char sink[512];
    for (;;) {
      // Input is read and thrown away only to notice when the client disconnects; without a
      // pending read, the coroutine would have nothing to wake it.
      auto [ec, n] = co_await s.async_read_some(asio::buffer(sink), kNoThrow);
      if (ec) break;
    }
    co_return After::drop;
  }

  // A redirect target overrides the scripted status with 302.
  int status = r.redirect.empty() ? r.status : 302;
  bool close = r.close || !keepAlive;
  bool hasType = false, hasFraming = false;
  std::string head = statusLine(status);
  for (const auto& [name, value] : r.headers) {
    hasType = hasType || sameName(name, "Content-Type");
    hasFraming =
        hasFraming || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding");
    head += name + ": " + value + "\r\n";
  }
  if (!r.redirect.empty()) head += "Location: " + r.redirect + "\r\n";
  // A repeat count takes precedence over the literal body, which is then not sent.
  std::size_t size = r.repeatBodyBytes > 0 ? r.repeatBodyBytes : r.body.size();
  if (!hasType && size > 0) head += "Content-Type: application/json\r\n";
  // A script that sets its own framing header gets exactly what it asked for, so tests
  // can send a short or malformed body.
  if (!hasFraming) head += "Content-Length: " + std::to_string(size) + "\r\n";
  if (close) head += "Connection: close\r\n";
  head += "\r\n";
  if (!co_await writeBytes(s, head)) co_return After::drop;

  constexpr std::size_t kMaxPiece = 1 << 20;
  std::size_t piece = r.bytesPerChunk > 0 ? std::min(r.bytesPerChunk, kMaxPiece) : 64 * 1024;
  // One piece of filler is reused for each write, so a huge repeated body needs at most 1 MiB here
  // instead of its full size.
  std::string filler = r.repeatBodyBytes > 0 ? std::string(std::min(piece, size), 'x') : "";
  // The last piece may be shorter and is not followed by a pause. With a 10-byte body and
  // bytesPerChunk 4, the writes are 4, 4 and 2 bytes, with two sleeps between them. An empty body
  // skips the loop.
  for (std::size_t off = 0; off < size; off += piece) {
    std::size_t len = std::min(piece, size - off);
    std::string_view bytes = r.repeatBodyBytes > 0 ? std::string_view(filler).substr(0, len)
                                                   : std::string_view(r.body).substr(off, len);
    if (!co_await writeBytes(s, bytes)) co_return After::drop;
    if (r.bytesPerChunk > 0 && off + len < size) co_await sleepFor(r.chunkDelayMs);
  }
  co_return close ? After::close : After::keepAlive;
}

// Serves the endpoints that drive a scripted run. The path must already have passed isControl,
// because whatever is not matched by name here ends up as the statistics reply.
awaitable<After> answerControl(Stream& s, Service& svc, std::string_view path,
                               const http::request<http::string_body>& req, bool keepAlive) {
  bool post = req.method() == http::verb::post;
  bool get = req.method() == http::verb::get;
  if (path == "/_script") {
    if (!post)
      co_return co_await sendJson(s, 405, R"({"error":1,"message":"use POST"})", keepAlive);
    // The script is parsed completely before the queue is touched, so a rejected one adds no
    // replies.
    auto replies = demo::parseScript(req.body());
    if (!replies) {
      std::string msg = replies.error();
      std::string body = R"({"error":1,"message":")";
      // The parse error goes into a JSON string, so quotes and backslashes get a backslash in
      // front to keep them from ending or altering it.
      for (char c : msg) body += (c == '"' || c == '\\') ? std::string{'\\', c} : std::string{c};
      body += "\"}";
      co_return co_await sendJson(s, 400, body, keepAlive);
    }
    auto n = svc.script.append(std::move(*replies));
    co_return co_await sendJson(s, 200, "{\"queued\":" + std::to_string(n) + "}", keepAlive);
  }
  if (path == "/_reset") {
    if (!post)
      co_return co_await sendJson(s, 405, R"({"error":1,"message":"use POST"})", keepAlive);
    svc.script.reset();
    co_return co_await sendJson(s, 200, R"({"status":"ok"})", keepAlive);
  }
  if (!get) co_return co_await sendJson(s, 405, R"({"error":1,"message":"use GET"})", keepAlive);
  if (path == "/_requests")
    co_return co_await sendJson(s, 200, svc.script.requestsJson(), keepAlive);
  co_return co_await sendJson(s, 200, svc.script.statsJson(), keepAlive);
}

// Must stay in step with answerControl: a path added only here would be answered with the
// statistics.
bool isControl(std::string_view path) {
  return path == "/_script" || path == "/_reset" || path == "/_requests" || path == "/_stats";
}

// Chooses who answers a request: control endpoints, then the next queued reply, then the sample
// data, and finally a 500. The result tells serveConnection whether to read another request.
awaitable<After> answer(Stream& s, Service& svc, const http::request<http::string_body>& req) {
  bool keepAlive = req.keep_alive();
  demo::BackendRequest br;
  br.method = std::string(req.method_string());
  br.target = std::string(req.target());
  std::tie(br.path, br.query) = demo::splitTarget(br.target);
  // Control requests leave before the logging, recording and counting below, so inspecting a run
  // neither changes its figures nor uses up a queued reply. Without --scripted these paths are
  // treated like any other.
  if (svc.scripted && isControl(br.path)) {
    co_return co_await answerControl(s, svc, br.path, req, keepAlive);
  }
  // A header that is absent yields an empty string here.
  br.host = std::string(req[http::field::host]);
  br.authorization = std::string(req[http::field::authorization]);
  br.requestId = std::string(req["X-Request-ID"]);
  if (!svc.quiet) {
    // Credentials travel in the Authorization header, which is never printed.
    std::cerr << "demo-backend: " << br.method << ' ' << br.path << (br.query.empty() ? "" : "?")
              << demo::maskQuery(br.query) << '\n';
  }
  if (svc.scripted) svc.script.record(br);
  svc.script.countRequest();
  svc.script.beginAnswer();
  // Pairs beginAnswer with endAnswer on each way out of the coroutine: a normal return, an
  // exception, or destruction of the frame while it is still suspended.
  struct Answering {
    demo::Script& script;
    ~Answering() { script.endAnswer(); }
  } answering{svc.script};

  if (svc.scripted) {
    if (auto scripted = svc.script.next()) {
      co_return co_await playScripted(s, std::move(*scripted), keepAlive);
    }
  }
  if (svc.data) {
    co_await sleepFor(svc.delayMs);
    demo::Reply reply = svc.data->handle(br);
    if (!reply.note.empty()) std::cout << reply.note << std::endl;
    co_return co_await sendJson(s, reply.status, reply.body, keepAlive);
  }
  co_return co_await sendJson(s, 500, R"({"error":1,"message":"no scripted reply"})", keepAlive);
}

// Runs one connection from handshake to shutdown, handling its requests one after another. The
// socket is passed by value, so returning from here destroys the stream and closes it.
awaitable<void> serveConnection(tcp::socket socket, Service& svc) {
  Stream s(std::move(socket), svc.tls);
  auto& tcpStream = beast::get_lowest_layer(s);
  tcpStream.expires_after(std::chrono::seconds(30));
  auto [hec] = co_await s.async_handshake(ssl::stream_base::server, kNoThrow);
  if (hec) co_return;

  // Kept outside the loop because a read may take in bytes of the following request; a new buffer
  // per request would lose them. The parser, in contrast, handles one message and is created
  // afresh each time.
  beast::flat_buffer buffer;
  for (;;) {
    tcpStream.expires_after(std::chrono::minutes(5));  // idle keep-alive
    http::request_parser<http::string_body> parser;
    parser.body_limit(4 << 20);
    auto [ec, n] = co_await http::async_read(s, buffer, parser, kNoThrow);
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // The rest of the oversized request is still unread, so the next message could not be
      // located. The connection is therefore closed after this answer.
      co_await sendJson(s, 413, R"({"error":1,"message":"request too large"})", false);
      break;
    }
    if (ec) co_return;          // the client went (stream_truncated is an ordinary close too)
    tcpStream.expires_never();  // scripted delays and trickles decide the pace
    After after = co_await answer(s, svc, parser.get());
    if (after == After::drop) co_return;
    if (after == After::close) break;
  }
  // Limits the wait for the client's side of the TLS shutdown, so a silent peer cannot hold the
  // connection open. After::drop skips this step.
  tcpStream.expires_after(std::chrono::seconds(2));
  co_await s.async_shutdown(kNoThrow);
}

// Accepts until the acceptor is closed and starts an independent coroutine for each socket,
// without waiting for it to finish.
awaitable<void> acceptLoop(tcp::acceptor& acceptor, Service& svc) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kNoThrow);
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;  // e.g. too many open files: keep serving the others
    }
    // Counted before the TLS handshake, so connections that fail it are included.
    svc.script.countAccepted();
    asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), svc),
                   [](std::exception_ptr e) {
                     // An exception that ends one connection is logged here; rethrown, it would
                     // leave ioc.run() and stop the whole server.
                     if (!e) return;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::exception& ex) {
                       std::cerr << "demo-backend: connection failed: " << ex.what() << '\n';
                     }
                   });
  }
}

}  // namespace

// Exits with 2 for bad arguments, 1 when the certificate, key, data or listening socket cannot be
// set up, and 0 after a signal.
int main(int argc, char** argv) {
  // A reader of our stdout may go away after the "listening on" line.
  std::signal(SIGPIPE, SIG_IGN);

  auto opts = parseOptions(argc, argv);
  if (!opts) {
    std::cerr << kUsage;
    return 2;
  }
  auto endpoint = parseListen(opts->listen);
  if (!endpoint) {
    std::cerr << "demo-backend: --listen wants HOST:PORT with a numeric address, got "
              << opts->listen << '\n';
    return 2;
  }

  // Declared before the io_context so that it is destroyed after it. Destroying the context can
  // destroy suspended connection coroutines, whose cleanup still calls into svc.script.
  Service svc;
  svc.scripted = opts->scripted;
  svc.quiet = opts->quiet;
  svc.delayMs = opts->delayMs;
  boost::system::error_code ec;
  svc.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  svc.tls.use_certificate_chain_file(opts->cert, ec);
  if (ec) {
    std::cerr << "demo-backend: cannot load certificate " << opts->cert << ": " << ec.message()
              << '\n';
    return 1;
  }
  svc.tls.use_private_key_file(opts->key, ssl::context::pem, ec);
  if (ec) {
    std::cerr << "demo-backend: cannot load key " << opts->key << ": " << ec.message() << '\n';
    return 1;
  }
  if (!opts->data.empty()) {
    // Rounds down to the current UTC day. It is taken once, at startup.
    auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    auto data = demo::DemoData::load(opts->data, today);
    if (!data) {
      std::cerr << "demo-backend: " << data.error() << '\n';
      return 1;
    }
    svc.data = std::move(*data);
  }

  // A single thread calls run(), so handlers never run at the same time and the streams need no
  // strands.
  asio::io_context ioc(1);
  tcp::acceptor acceptor(ioc);
  acceptor.open(endpoint->protocol(), ec);
  // Each step runs only if the previous ones succeeded, so ec still holds the first failure when
  // it is reported. The address reuse option has to be set before bind to have an effect on it.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "demo-backend: cannot listen on " << opts->listen << ": " << ec.message() << '\n';
    return 1;
  }
  // Read back from the socket because port 0 is replaced by a real port at bind time; the printed
  // line gives the address actually in use.
  auto local = acceptor.local_endpoint();
  std::string host = local.address().to_string();
  if (local.address().is_v6()) host = "[" + host + "]";
  std::cout << "listening on " << host << ':' << local.port() << std::endl;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& err, int) {
    if (err) return;
    acceptor.close();
    // Makes run() return without waiting for open connections, so answers in progress are cut off.
    ioc.stop();
  });
  asio::co_spawn(ioc, acceptLoop(acceptor, svc), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  ioc.run();
  if (!svc.quiet) std::cerr << "demo-backend: stopped\n";
  return 0;
}
