// What a client can make the server hold: every byte it sends counts against a limit,
// however the request is framed.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "raw_client.hpp"
#include "test_server.hpp"

namespace {

using testhttp::Conn;
using testhttp::TestServer;
using namespace std::chrono_literals;

std::size_t residentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  return 0;
}

struct Flood {
  std::size_t sent = 0;
  std::optional<testhttp::RawResponse> answer;
  bool closed = false;
};

// Sends head, then filler until the server stops taking it or `limit` bytes went out.
Flood flood(unsigned short port, const std::string& head, std::size_t limit) {
  Flood f;
  Conn c(port);
  if (!c.send(head)) return f;
  const std::string chunk(256 * 1024, 'a');
  while (f.sent < limit) {
    ssize_t n = ::send(c.fd(), chunk.data(), chunk.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    f.sent += static_cast<std::size_t>(n);
  }
  f.answer = c.read();
  f.closed = c.closedByPeer(5s);
  return f;
}

TEST(ServerLimits, EndlessTrailerOrChunkExtensionIsCutAtTheHeaderLimit) {
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 16 * 1024;
  opts.writeTimeout = 2s;
  std::atomic<int> calls{0};
  TestServer s([&](http::ResponseWriter& w, http::Request&) { ++calls, w.write("ok"); }, opts);
  const std::string chunked = "POST /login HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::vector<std::pair<std::string, std::string>> attacks = {
      {"trailer", chunked + "0\r\nX-Trailer: "},
      {"chunk extension", chunked + "1;ext="},
  };
  constexpr std::size_t kAttempt = 300u << 20;  // per connection
  // Loopback socket buffers take a few MiB that the server never reads.
  constexpr std::size_t kMostAccepted = 32u << 20;
  for (const auto& [name, head] : attacks) {
    std::size_t before = residentBytes();
    std::vector<Flood> floods(4);
    std::vector<std::thread> clients;
    for (auto& f : floods)
      clients.emplace_back([&, head = head] { f = flood(s.port(), head, kAttempt); });
    // A well-behaved client is served meanwhile.
    auto normal = testhttp::get(s.port(), "/");
    for (auto& t : clients) t.join();
    ASSERT_TRUE(normal) << name;
    EXPECT_EQ(normal->body, "ok") << name;
    for (const auto& f : floods) {
      EXPECT_LT(f.sent, kMostAccepted) << name;
      ASSERT_TRUE(f.answer) << name;
      EXPECT_EQ(f.answer->status, 431) << name;
      EXPECT_TRUE(f.closed) << name;
    }
    std::size_t after = residentBytes();
    EXPECT_LT(after, before + (32u << 20)) << name << ": " << before << " -> " << after;
  }
  // Every attacked connection is gone once the server has seen the clients close.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (s.server().openConnections() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.server().openConnections(), 0u);
  EXPECT_EQ(calls.load(), static_cast<int>(attacks.size()));  // the normal requests only
}

TEST(ServerLimits, WithinTheLimitsChunkedBodiesAndTrailersPass) {
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 1024;
  opts.maxBodyBytes = 64 * 1024;
  TestServer s([](http::ResponseWriter& w, http::Request& r) { w.write(std::to_string(r.body.size())); },
               opts);
  // The body is far larger than the header limit: only its framing counts there.
  std::string req = "POST / HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 15; ++i) req += "1000;name=value\r\n" + std::string(4096, 'b') + "\r\n";
  req += "0\r\nX-Trailer: " + std::string(500, 't') + "\r\n\r\n";
  Conn c(s.port());
  ASSERT_TRUE(c.send(req));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::to_string(15 * 4096));
}

TEST(ServerLimits, FormsPastTheirBoundsAreRefusedBeforeTheHandler) {
  std::atomic<int> calls{0};
  TestServer s([&](http::ResponseWriter& w, http::Request& r) {
    ++calls;
    w.write("fields=" + std::to_string(r.form().size()));
  });
  auto multipart = [](std::size_t boundaryLength, std::size_t parts) {
    std::string b(boundaryLength, 'x');
    std::string body;
    for (std::size_t i = 0; i < parts; ++i)
      body += "--" + b + "\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) +
              "\"\r\n\r\nv\r\n";
    body += "--" + b + "--\r\n";
    return std::make_pair("multipart/form-data; boundary=" + b, body);
  };
  auto urlencoded = [](std::size_t fields) {
    std::string body;
    for (std::size_t i = 0; i < fields; ++i)
      body += (i ? "&f" : "f") + std::to_string(i) + "=v";
    return std::make_pair(std::string("application/x-www-form-urlencoded"), body);
  };
  struct Case {
    std::string name;
    std::pair<std::string, std::string> form;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"70-character boundary", multipart(70, 2), 200, "fields=2"},
      {"71-character boundary", multipart(71, 2), 400,
       "400 Bad Request: multipart boundary longer than 70 characters\n"},
      {"1000 parts", multipart(10, 1000), 200, "fields=1000"},
      {"1001 parts", multipart(10, 1001), 400, "400 Bad Request: more than 1000 multipart parts\n"},
      {"1000 fields", urlencoded(1000), 200, "fields=1000"},
      {"1001 fields", urlencoded(1001), 400, "400 Bad Request: more than 1000 form fields\n"},
  };
  int handled = 0;
  for (const auto& c : cases) {
    const auto& [type, body] = c.form;
    auto r = testhttp::roundTrip(s.port(), "POST /login HTTP/1.1\r\nHost: t\r\nContent-Type: " +
                                               type + "\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_EQ(r->body, c.body) << c.name;
    if (c.status == 200) ++handled;
  }
  EXPECT_EQ(calls.load(), handled);
}

TEST(ServerLimits, EveryAnswerForbidsTypeSniffing) {
  auto opts = testhttp::testOptions();
  opts.maxHeaderBytes = 256;
  TestServer s([](http::ResponseWriter& w, http::Request& r) {
    if (r.path == "/redirect") {
      w.header().set("Location", "/");
      w.writeHeader(303);
      return;
    }
    w.write("<p>sniffed as HTML");
  }, opts);
  for (const std::string& req : std::vector<std::string>{
           "GET / HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET /redirect HTTP/1.1\r\nHost: t\r\n\r\n",
           "OPTIONS * HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET /%zz HTTP/1.1\r\nHost: t\r\n\r\n",
           "GET / HTTP/1.1\r\nHost: t\r\nX-Big: " + std::string(400, 'a') + "\r\n\r\n",
       }) {
    auto r = testhttp::roundTrip(s.port(), req);
    ASSERT_TRUE(r) << req;
    EXPECT_EQ(r->header("X-Content-Type-Options"), "nosniff") << req;
  }
}

}  // namespace
