/*
 * Picks a content coding for an answer, encodes the body and adjusts the header fields that depend
 * on it. compressAnswer drives the page path: it passes over answers that do not qualify, marks
 * the rest with Vary, asks negotiate for a coding and replaces the body when the encoded copy is
 * smaller. negotiate works from the weights readAcceptEncoding collects. An encoder failure leaves
 * the body as it was.
 */
#include "http/compress.hpp"

#include <brotli/encode.h>
#include <zlib.h>

#include <climits>

#include "http/text.hpp"
#include "util/ascii.hpp"

namespace http {

namespace {

// A qvalue in thousandths: "0", "0.5", "1", "1.000"; nullopt when malformed.
std::optional<int> parseQ(std::string_view s) {
  // Five characters leave room for at most three decimals, so scale is still 1 at the last digit
  // below.
  if (s.empty() || s.size() > 5 || (s[0] != '0' && s[0] != '1')) return std::nullopt;
  int whole = s[0] - '0';
  int frac = 0;
  if (s.size() > 1) {
    if (s[1] != '.') return std::nullopt;
    // For "0.75" the digits add 7 * 100 and 5 * 10, giving 750; a bare "0." or "1." has no digits
    // and passes with frac 0.
    int scale = 100;
    for (char c : s.substr(2)) {
      if (c < '0' || c > '9') return std::nullopt;
      frac += (c - '0') * scale;
      scale /= 10;
    }
  }
  if (whole == 1 && frac != 0) return std::nullopt;
  return whole * 1000 + frac;
}

struct Weights {
  // An empty slot means no readable weight was given for the coding, so "*" may speak for it; a
  // slot holding 0 is a refusal that "*" cannot override.
  std::optional<int> br, gzip, identity, star;
};

Weights readAcceptEncoding(std::string_view header) {
  Weights w;
  while (!header.empty()) {
    auto comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    auto semi = element.find(';');
    std::string coding = util::toLowerASCII(trimSpace(element.substr(0, semi)));
    if (coding.empty()) continue;
    std::optional<int> q = 1000;
    while (semi != std::string_view::npos) {
      // semi is an offset into element, so it is recomputed after each cut; this happens before
      // the continue below, and a parameter without "=" cannot stall the loop.
      element.remove_prefix(semi + 1);
      semi = element.find(';');
      std::string_view param = trimSpace(element.substr(0, semi));
      auto eq = param.find('=');
      if (eq == std::string_view::npos) continue;
      if (util::equalFold(trimSpace(param.substr(0, eq)), "q"))
        q = parseQ(trimSpace(param.substr(eq + 1)));
    }
    if (!q) continue;  // a weight that cannot be read accepts nothing
    std::optional<int>* slot = nullptr;
    if (coding == "br") slot = &w.br;
    else if (coding == "gzip" || coding == "x-gzip") slot = &w.gzip;
    else if (coding == "identity") slot = &w.identity;
    else if (coding == "*") slot = &w.star;
    // A coding listed twice keeps its highest weight: "gzip;q=0.5, x-gzip" leaves 1000 in the gzip
    // slot.
    if (slot && (!*slot || **slot < *q)) *slot = q;
  }
  return w;
}

std::string_view essence(std::string_view contentType) {
  return trimSpace(contentType.substr(0, contentType.find(';')));
}

}  // namespace

Coding negotiate(std::string_view acceptEncoding, bool offerBr, bool offerGzip) {
  Weights w = readAcceptEncoding(acceptEncoding);
  auto weight = [&](const std::optional<int>& named) { return named ? *named : w.star.value_or(0); };
  Coding best = Coding::identity;
  // Starting at 0 with strict comparisons means a weight of 0 is not chosen and a tie stays with
  // br. For "br;q=0.5, gzip;q=0.8", br sets 500 and gzip then replaces it with 800.
  int bestQ = 0;
  if (offerBr && weight(w.br) > bestQ) {
    best = Coding::br;
    bestQ = weight(w.br);
  }
  if (offerGzip && weight(w.gzip) > bestQ) {
    best = Coding::gzip;
    bestQ = weight(w.gzip);
  }
  // Identity wins only where the client names it (or "*") above every coding.
  if (best != Coding::identity && (w.identity || w.star) && weight(w.identity) > bestQ)
    return Coding::identity;
  return best;
}

std::string_view codingName(Coding c) {
  switch (c) {
    case Coding::gzip: return "gzip";
    case Coding::br: return "br";
    case Coding::identity: break;
  }
  return {};
}

std::string_view etagSuffix(Coding c) {
  switch (c) {
    case Coding::gzip: return "-gz";
    case Coding::br: return "-br";
    case Coding::identity: break;
  }
  return {};
}

bool compressibleType(std::string_view contentType) {
  std::string type = util::toLowerASCII(essence(contentType));
  if (type.starts_with("text/")) return type != "text/event-stream";
  if (type.ends_with("+json") || type.ends_with("+xml")) return true;
  for (std::string_view t : {"application/json", "application/javascript", "application/xml",
                             "application/wasm", "image/vnd.microsoft.icon", "font/ttf",
                             "font/otf"})
    if (type == t) return true;
  return false;
}

std::optional<std::string> gzipEncode(std::string_view data, int level) {
  // zlib counts input in a uInt, so a larger size would be truncated by the cast below.
  if (data.size() > UINT_MAX) return std::nullopt;
  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer rather than zlib's.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  std::size_t written = zs.total_out;
  deflateEnd(&zs);
  // The output was sized by deflateBound, so one call is enough to finish the stream; another
  // result counts as failure.
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::string> brotliEncode(std::string_view data, int quality) {
  // size carries the capacity into the encoder and comes back as the length written; 0 here means
  // no bound could be given.
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return std::nullopt;
  // The encoder's tables grow with the window (at the best quality about 8 bytes per
  // window byte: 32 MiB at the default window); a window larger than the input finds
  // nothing more, so it is only as large as the input needs.
  int window = BROTLI_MIN_WINDOW_BITS;
  while (window < BROTLI_DEFAULT_WINDOW && (std::size_t{1} << window) - 16 < data.size()) ++window;
  // For 100000 bytes the loop above stops at 17 bits: 2^16 - 16 = 65520 is too small, 2^17 - 16 =
  // 131056 is enough.
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, window, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

bool variesByEncoding(const Headers& h) {
  for (auto v : h.values("Vary")) {
    while (!v.empty()) {
      auto comma = v.find(',');
      auto item = trimSpace(v.substr(0, comma));
      if (item == "*" || util::equalFold(item, "Accept-Encoding")) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

void addVaryAcceptEncoding(Headers& h) {
  if (!variesByEncoding(h)) h.add("Vary", "Accept-Encoding");
}

void compressAnswer(const Request& r, ResponseWriter& w) {
  Headers& h = w.header();
  if (w.status() != 200 || w.body().size() < kMinCompressBytes || h.has("Content-Encoding") ||
      h.has("Content-Range") || variesByEncoding(h))
    return;
  std::string_view type = h.get("Content-Type");
  if (!compressibleType(type) || util::equalFold(essence(type), "text/plain")) return;
  // Added before negotiating, so an answer that stays uncompressed still tells caches that it
  // depends on the request. type is a view into the header fields and must not be read after this
  // change.
  addVaryAcceptEncoding(h);
  Coding c = negotiate(r.headers.get("Accept-Encoding"));
  if (c == Coding::identity) return;
  auto encoded = c == Coding::br ? brotliEncode(w.body(), kPageBrotliQuality)
                                 : gzipEncode(w.body(), kPageGzipLevel);
  if (!encoded || encoded->size() >= w.body().size()) return;
  w.body() = std::move(*encoded);
  h.set("Content-Encoding", std::string(codingName(c)));
  // A validator of the identity bytes does not name these.
  if (auto tag = h.get("ETag"); !tag.empty() && tag.ends_with('"')) {
    // Copied before set, which overwrites the string that tag views. The suffix goes inside the
    // closing quote: "abc" becomes "abc-gz".
    std::string t(tag);
    t.insert(t.size() - 1, etagSuffix(c));
    h.set("ETag", std::move(t));
  }
}

}  // namespace http
