// Decoders for what the server encodes, so tests compare the bytes a browser would see.
#pragma once

#include <brotli/decode.h>
#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace testhttp {

// Inflates in 16 KiB steps until inflate reports something other than Z_OK. Truncated input ends
// the loop too, since inflate then can make no progress, and yields nullopt.
inline std::optional<std::string> gunzip(std::string_view data) {
  z_stream zs{};
  // 15 is the largest window; adding 16 tells zlib to accept the gzip wrapper only.
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return std::nullopt;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  // Bytes left over after the end of the stream count as a failure as well.
  bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

inline std::optional<std::string> unbrotli(std::string_view data) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (s == nullptr) return std::nullopt;
  const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
  std::size_t availIn = data.size();
  std::string out;
  // Set by hand so that the loop is entered the first time.
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buf[16384];
    std::uint8_t* next = buf;
    std::size_t availOut = sizeof buf;
    rc = BrotliDecoderDecompressStream(s, &availIn, &in, &availOut, &next, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - availOut);
  }
  BrotliDecoderDestroyInstance(s);
  // All input is handed over at once, so a decoder asking for more means a truncated stream.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || availIn != 0) return std::nullopt;
  return out;
}

// The body as sent with this Content-Encoding, decoded; nullopt when it does not decode.
inline std::optional<std::string> decodeBody(std::string_view encoding, std::string_view body) {
  // An empty encoding stands for an answer without Content-Encoding.
  if (encoding.empty()) return std::string(body);
  if (encoding == "gzip") return gunzip(body);
  if (encoding == "br") return unbrotli(body);
  return std::nullopt;
}

}  // namespace testhttp
