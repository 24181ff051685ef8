// Starts the real server on 127.0.0.1 with an ephemeral port for one test.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "http/server.hpp"

namespace testhttp {

inline http::ServerOptions testOptions() {
  http::ServerOptions o;
  o.workerThreads = 4;
  o.ioThreads = 1;
  return o;
}

class TestServer {
 public:
  explicit TestServer(http::Handler h, http::ServerOptions o = testOptions())
      : server_(std::make_unique<http::Server>(std::move(h), std::move(o))) {
    // listen() has to succeed before start(). A failure throws out of the constructor, so no test
    // goes on with a server that isn't listening.
    auto r = server_->listen("127.0.0.1:0");
    if (!r) throw std::runtime_error(r.error());
    server_->start();
  }
  unsigned short port() const { return server_->port(); }
  http::Server& server() { return *server_; }

 private:
  // Owned here, so the reference from server() is valid only while this object lives.
  std::unique_ptr<http::Server> server_;
};

}  // namespace testhttp
