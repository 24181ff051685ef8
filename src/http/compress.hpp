// Content codings: which one a request's Accept-Encoding allows, the encoders, and the
// on-the-fly step for answers built per request (pages). Static files are compressed
// once, when the file cache keeps them (static_files.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

enum class Coding { identity, gzip, br };

// Below this an answer is sent as it is: the coding's own overhead eats the gain.
inline constexpr std::size_t kMinCompressBytes = 1024;

// The coding to answer with among those offered (br and gzip; a variant may lack one),
// by the request's Accept-Encoding: the highest q-value wins, the server's order (br,
// gzip) breaks ties, "*" stands for every coding not named, q=0 refuses. No header, an
// empty one, or nothing acceptable: identity, the bytes as they are.
Coding negotiate(std::string_view acceptEncoding, bool offerBr = true, bool offerGzip = true);

// "gzip", "br"; empty for identity.
std::string_view codingName(Coding c);
// The ETag suffix of a variant ("-gz", "-br"; empty for identity).
std::string_view etagSuffix(Coding c);

// Whether content of this type gains from compression (text, JSON, XML, SVG, scripts;
// not images or fonts that are compressed already).
bool compressibleType(std::string_view contentType);

// The encoded bytes; nullopt when the encoder fails (the identity bytes are sent then).
// Static files are encoded once, on the thread that reads them: brotli's quality 11
// would hold the first page 0.6 s for Bootstrap's css, and 9 takes 32 MiB of tables for
// a moment whatever the file (8: 27 KB against 11's 23 KB, tables of a few MiB). Pages
// are encoded per request, with faster settings.
std::optional<std::string> gzipEncode(std::string_view data, int level);
std::optional<std::string> brotliEncode(std::string_view data, int quality);
inline constexpr int kStaticGzipLevel = 9;
inline constexpr int kStaticBrotliQuality = 8;
inline constexpr int kPageGzipLevel = 6;
inline constexpr int kPageBrotliQuality = 5;

// Adds "Accept-Encoding" to the answer's Vary field unless it is there already.
void addVaryAcceptEncoding(Headers& h);
bool variesByEncoding(const Headers& h);

// Compresses an answer built per request when it is a whole 200 answer of a
// compressible type other than plain text (the plain-text error answers stay as they
// are), at least kMinCompressBytes long, and not negotiated already (no Vary on
// Accept-Encoding, no Content-Encoding). Such an answer gets Vary: Accept-Encoding
// whatever the request accepts.
void compressAnswer(const Request& r, ResponseWriter& w);

}  // namespace http
