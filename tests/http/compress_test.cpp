/*
 * Exercises HTTP compression from the choice of a coding to the finished answer. Tables of inputs
 * drive http::negotiate and http::compressibleType, both encoders are round-tripped through the
 * zlib and brotli decoders of testhttp, and compressAnswer runs on a request and a response writer
 * built afresh for each case. The tests share no state, so their order does not matter.
 */
#include "http/compress.hpp"

#include <gtest/gtest.h>

#include "decoding.hpp"

namespace {

using http::Coding;

TEST(Negotiate, AcceptEncodingTable) {
  struct Case {
    const char* header;
    Coding want;
  };
  const Case cases[] = {
      {"", Coding::identity},
      {"identity", Coding::identity},
      {"gzip", Coding::gzip},
      {"GZip", Coding::gzip},
      {"x-gzip", Coding::gzip},
      {"br", Coding::br},
      {"gzip, deflate, br, zstd", Coding::br},  // a browser's list: the server's order
      {"gzip;q=1.0, br;q=0.8", Coding::gzip},   // q-values before the server's order
      {"br;q=0.5, gzip;q=0.6", Coding::gzip},
      {"gzip;q=0", Coding::identity},
      {"gzip;q=0, br;q=0", Coding::identity},
      {"br;q=0, gzip", Coding::gzip},
      {"gzip ; q=0.000", Coding::identity},
      {"*", Coding::br},
      {"*;q=0", Coding::identity},
      {"*;q=0, gzip", Coding::gzip},           // a named coding beats "*"
      {"gzip;q=0, *", Coding::br},             // and so does a named refusal
      {"identity;q=0", Coding::identity},      // nothing else acceptable: sent as it is
      {"identity;q=0, *;q=0", Coding::identity},
      {"deflate, compress", Coding::identity},  // only codings not offered
      {"gzip;q=0.5, identity", Coding::identity},  // identity named above every coding
      {"gzip;q=0.5", Coding::gzip},            // identity not named: the coding asked for
      {"gzip;q=2", Coding::identity},          // malformed weights accept nothing
      {"gzip;q=1.5", Coding::identity},
      {"gzip;q=abc, br", Coding::br},
      {"gzip;q=0.1234", Coding::identity},
      {" , ,gzip", Coding::gzip},
      {"gzip;level=9;q=0.3", Coding::gzip},
  };
  // Called with the header alone, negotiate has both codings on offer, or "*" could not answer br.
  // EXPECT_EQ carries on after a failure, so the streamed header is what names the failing row.
  for (const auto& c : cases) EXPECT_EQ(http::negotiate(c.header), c.want) << c.header;
  // A variant without a brotli copy answers the next best.
  EXPECT_EQ(http::negotiate("br, gzip;q=0.5", false, true), Coding::gzip);
  // The first flag offers brotli, the second gzip. A client that names only br gets identity when
  // there is no brotli copy, because gzip was not asked for.
  EXPECT_EQ(http::negotiate("br", false, true), Coding::identity);
  EXPECT_EQ(http::negotiate("gzip, br", false, false), Coding::identity);
}

TEST(Encoders, DecodeToTheSameBytes) {
  std::string text;
  // The factor makes the numbers jump about (0, 919, 838, ...) while the tags repeat. The largest
  // product, 1999 * 7919 = 15830081, stays well inside int.
  for (int i = 0; i < 2000; ++i) text += "<tr><td>" + std::to_string(i * 7919 % 1000) + "</td></tr>\n";
  std::string binary;
  // The unsigned factor turns the product into unsigned arithmetic, which wraps instead of
  // overflowing. The first byte, for i = 0, is NUL, so an encoder has to go by the length and not
  // by a terminator.
  for (int i = 0; i < 5000; ++i) binary.push_back(static_cast<char>((i * 2654435761u) >> 13));
  for (const std::string* data : {&text, &binary}) {
    for (int level : {http::kPageGzipLevel, http::kStaticGzipLevel}) {
      auto gz = http::gzipEncode(*data, level);
      // ASSERT, not EXPECT: the next line dereferences the result and needs a value there.
      ASSERT_TRUE(gz);
      EXPECT_EQ(testhttp::gunzip(*gz), *data);
    }
    // 11 is the highest quality brotli has, tried beside the two the server uses.
    for (int quality : {http::kPageBrotliQuality, http::kStaticBrotliQuality, 11}) {
      auto br = http::brotliEncode(*data, quality);
      ASSERT_TRUE(br);
      EXPECT_EQ(testhttp::unbrotli(*br), *data);
    }
  }
  // A round trip alone would also pass for an encoder that merely stored its input, so the
  // repetitive text must shrink to under a quarter as well.
  EXPECT_LT(http::gzipEncode(text, 6)->size(), text.size() / 4);
  // Empty input must still give a complete stream: gunzip returns nullopt for zero bytes, as it
  // never sees the end of a stream.
  EXPECT_EQ(testhttp::gunzip(*http::gzipEncode("", 9)), "");
  EXPECT_EQ(testhttp::unbrotli(*http::brotliEncode("", 11)), "");
}

// The brotli window follows the input's size: inputs just inside and just past each
// window, and one larger than the largest window used, come back whole.
TEST(Encoders, BrotliWindowsFitEverySize) {
  std::string source;
  // The loop stops at the first row that reaches 6 MiB, which puts the whole source beyond the 4
  // MiB sizes below.
  for (int i = 0; source.size() < (6u << 20); ++i)
    source += "row " + std::to_string(i * 2654435761u % 100000) + ";";
  // A brotli window of 2^n covers 2^n - 16 bytes, hence the pairs: 1024 - 16 = 1008 still fits the
  // small window and 1009 does not; 65536 - 16 = 65520 and 65521 do the same one step higher up.
  for (std::size_t size : {std::size_t{1}, std::size_t{1008}, std::size_t{1009},
                           std::size_t{65520}, std::size_t{65521}, std::size_t{(4u << 20) - 16},
                           std::size_t{(4u << 20) + 1}, source.size()}) {
    std::string data = source.substr(0, size);
    auto br = http::brotliEncode(data, http::kStaticBrotliQuality);
    ASSERT_TRUE(br) << size;
    EXPECT_EQ(testhttp::unbrotli(*br), data) << size;
    // The extra 16 leaves room for framing on tiny inputs: one byte gives 1 / 2 + 16, a limit of
    // 16, while 1008 bytes must come out below 520.
    EXPECT_LT(br->size(), data.size() / 2 + 16) << size;
  }
}

TEST(CompressibleType, TextYesImagesNo) {
  for (const char* t : {"text/html; charset=utf-8", "text/css; charset=utf-8", "text/javascript",
                        "application/json", "image/svg+xml", "application/manifest+json",
                        "TEXT/CSV"})
    EXPECT_TRUE(http::compressibleType(t)) << t;
  // A text/ prefix is not enough, as text/event-stream shows, and an empty type counts as not
  // compressible.
  for (const char* t : {"image/png", "image/jpeg", "font/woff2", "application/pdf", "", "text/event-stream"})
    EXPECT_FALSE(http::compressibleType(t)) << t;
}

// The on-the-fly step decides from the finished answer: only a whole 200 answer of a
// compressible type other than plain text, large enough, and not encoded already.
TEST(CompressAnswer, WhichAnswersAreEncoded) {
  const std::string page = "<!DOCTYPE html>" + std::string(3000, 'x');
  struct Case {
    const char* name;
    int status;
    std::string type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool encoded;
    // Kept apart from encoded because an answer can vary by encoding without being encoded here,
    // as in the row that already carries Vary.
    bool vary;
  };
  const Case cases[] = {
      {"a page", 200, "text/html; charset=utf-8", page, {}, true, true},
      {"a small page", 200, "text/html; charset=utf-8", "<p>hi</p>", {}, false, false},
      {"a plain-text error", 500, "text/plain; charset=utf-8", std::string(3000, 'e'), {}, false, false},
      {"long plain text", 200, "text/plain; charset=utf-8", std::string(3000, 'e'), {}, false, false},
      {"an error page", 404, "text/html; charset=utf-8", page, {}, false, false},
      {"an image", 200, "image/png", std::string(3000, 'p'), {}, false, false},
      {"already encoded", 200, "text/html", page, {{"Content-Encoding", "gzip"}}, false, false},
      {"negotiated already", 200, "text/html", page, {{"Vary", "Accept-Encoding"}}, false, true},
      {"a part", 200, "text/html", page, {{"Content-Range", "bytes 0-9/99"}}, false, false},
  };
  for (const auto& c : cases) {
    // Everything is rebuilt for each coding, since compressAnswer changes the writer in place.
    for (const char* accept : {"gzip", "br"}) {
      http::Request r;
      r.headers.add("Accept-Encoding", accept);
      http::ResponseWriter w;
      w.header().set("Content-Type", c.type);
      for (const auto& [k, v] : c.headers) w.header().set(k, v);
      w.writeHeader(c.status);
      w.write(c.body);
      http::compressAnswer(r, w);
      // The header alone proves nothing for the row that starts out with Content-Encoding: gzip;
      // only a changed body shows that this call did the encoding.
      EXPECT_EQ(w.header().has("Content-Encoding") && w.body() != c.body, c.encoded) << c.name;
      EXPECT_EQ(http::variesByEncoding(w.header()), c.vary) << c.name;
      if (c.encoded) {
        EXPECT_EQ(w.header().get("Content-Encoding"), accept);
        EXPECT_EQ(testhttp::decodeBody(accept, w.body()), c.body) << c.name;
      } else if (!c.headers.size()) {
        EXPECT_EQ(w.body(), c.body) << c.name;
      }
    }
  }
  // Refused or absent codings: the bytes as they are, and still the Vary.
  for (const char* accept : {"", "identity", "gzip;q=0, br;q=0", "*;q=0"}) {
    http::Request r;
    // The empty entry stands for a request with no Accept-Encoding header at all, not for a header
    // with an empty value.
    if (*accept) r.headers.add("Accept-Encoding", accept);
    http::ResponseWriter w;
    w.header().set("Content-Type", "text/html; charset=utf-8");
    w.write(page);
    http::compressAnswer(r, w);
    EXPECT_EQ(w.body(), page) << accept;
    EXPECT_FALSE(w.header().has("Content-Encoding")) << accept;
    // Vary is due on the plain body too, or a cache could hand a copy stored for one client to
    // another that accepts different codings.
    EXPECT_EQ(w.header().get("Vary"), "Accept-Encoding") << accept;
  }
}

TEST(CompressAnswer, VaryJoinsAnExistingList) {
  http::Headers h;
  h.set("Vary", "Origin");
  http::addVaryAcceptEncoding(h);
  http::addVaryAcceptEncoding(h);
  // Origin plus one Accept-Encoding makes two, so the second call must have added nothing.
  EXPECT_EQ(h.values("Vary").size(), 2u);
  EXPECT_TRUE(http::variesByEncoding(h));
  http::Headers star;
  star.set("Vary", "*");
  // "*" says the answer varies by everything, which includes the encoding.
  EXPECT_TRUE(http::variesByEncoding(star));
}

}  // namespace
