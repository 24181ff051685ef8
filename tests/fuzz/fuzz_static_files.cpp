// Static file path resolution over a small tree with links that point out of it, and
// a secret file beside it. Input: method line, request path line, then header lines
// ("Range: bytes=0-3"). Nothing from outside the root may ever be served.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "fuzz_input.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/static_files.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSecret = "S3CR3T-OUTSIDE-ROOT";

std::string g_dir;

void write(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary) << text;
}

// dir/secret.txt, dir/rootx/secret.txt (shares the root's name as a prefix) and
// dir/root with ordinary files and links that lead out.
std::string makeTree() {
  char tmpl[] = "/tmp/fuzz-static-XXXXXX";
  FUZZ_CHECK(::mkdtemp(tmpl) != nullptr, "temporary directory");
  g_dir = tmpl;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_dir, ec);
  });
  fs::path dir(g_dir);
  fs::create_directories(dir / "root" / "sub" / "deeper");
  fs::create_directories(dir / "rootx");
  write(dir / "secret.txt", kSecret);
  write(dir / "rootx" / "secret.txt", kSecret);
  write(dir / "root" / "index.html", "<p>home</p>");
  write(dir / "root" / "a.txt", "plain text file");
  write(dir / "root" / "sub" / "b.css", "body{color:red}");
  write(dir / "root" / "sub" / "deeper" / "c.js", "let c = 1;");
  fs::create_symlink("../secret.txt", dir / "root" / "out.txt");
  fs::create_symlink("..", dir / "root" / "up");
  fs::create_symlink("../../rootx", dir / "root" / "sub" / "x");
  fs::create_symlink(dir / "secret.txt", dir / "root" / "sub" / "abs.txt");
  fs::create_symlink("a.txt", dir / "root" / "in.txt");  // stays inside: fine to serve
  return (dir / "root").string();
}

struct Servers {
  http::Handler direct;
  http::Router routed;
};

const Servers& servers() {
  static const Servers s = [] {
    Servers s;
    std::string root = makeTree();
    s.direct = http::fileServer(root);
    s.routed.handle("/static/", http::stripPrefix("/static", http::fileServer(root + "/")));
    return s;
  }();
  return s;
}

void check(const http::ResponseWriter& w, bool askedForSecret) {
  // Error and redirect bodies echo the asked path, which may spell the secret itself.
  if (!askedForSecret || w.status() == 200 || w.status() == 206)
    FUZZ_CHECK(w.body().find(kSecret) == std::string::npos, "nothing outside the root is served");
  // Redirect bodies echo the asked path; only an answer with content could list a file.
  if (w.status() == 200 || w.status() == 206)
    FUZZ_CHECK(w.body().find("secret.txt") == std::string::npos,
               "no listing of anything outside the root");
  FUZZ_CHECK(w.status() >= 200 && w.status() < 600, "a status is set");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Servers& s = servers();
  std::string_view input(reinterpret_cast<const char*>(data), size);
  bool askedForSecret = input.find(kSecret) != std::string_view::npos;
  fuzz::Input in(data, size);
  http::Request r;
  r.method = std::string(in.line());
  r.path = std::string(in.line());
  r.target = r.path;
  for (std::string_view line = in.line(); !line.empty(); line = in.line()) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    r.headers.add(std::string(line.substr(0, colon)), std::string(value));
  }

  {
    http::Request copy = r;
    http::ResponseWriter w;
    s.direct(w, copy);
    check(w, askedForSecret);
  }
  http::Request routed = r;
  routed.path = "/static" + (r.path.starts_with('/') ? r.path : "/" + r.path);
  http::ResponseWriter w;
  s.routed.serve(w, routed);
  check(w, askedForSecret);
  return 0;
}
