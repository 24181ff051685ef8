/*
 * Guesses a MIME type from the leading bytes of a body. detectContentType cuts the data to the
 * sniffing window, finds the first byte that is not whitespace and offers both to the signatures
 * in table order; the first nonempty answer wins. Each kind of signature is an alternative of one
 * variant with its own match overload, and an empty view means "no match". Table order is the only
 * priority, so the check that accepts almost anything has to come last.
 */
#include "http/sniff.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <variant>

namespace http {

namespace {

using namespace std::string_view_literals;

constexpr std::size_t sniffLen = 512;

// Vertical tab (0x0B) is not in the set: skipping stops there, and the Text check then refuses the
// byte as binary.
bool isWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}

// Compared from byte 0 with no whitespace skipped, so " %PDF-" with a leading space is not a PDF.
struct Exact {
  std::string_view sig;
  std::string_view type;
};
// A data byte ANDed with its mask byte must equal the pattern byte. Mask 00 with pattern 00
// therefore accepts any byte, while a pattern bit outside its mask could never match.
struct Masked {
  std::string_view mask;
  std::string_view pat;
  bool skipWS;
  std::string_view type;
};
// Letters in sig must be upper case, since match folds the data and not the signature.
struct Html {
  std::string_view sig;
};
struct Mp4 {};
struct Text {};
using Sig = std::variant<Exact, Masked, Html, Mp4, Text>;

constexpr std::string_view htmlType = "text/html; charset=utf-8";

std::string_view match(const Exact& s, std::string_view data, std::size_t) {
  return data.starts_with(s.sig) ? s.type : ""sv;
}

std::string_view match(const Masked& s, std::string_view data, std::size_t firstNonWS) {
  if (s.skipWS) data = data.substr(firstNonWS);
  // Unequal lengths make an entry never match, instead of reading past the end of its mask.
  // Masked-out bytes still have to be present: FE FF alone is too short for the four-byte UTF-16
  // entry.
  if (s.pat.size() != s.mask.size() || data.size() < s.pat.size()) return {};
  for (std::size_t i = 0; i < s.pat.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(s.mask[i])) !=
        static_cast<unsigned char>(s.pat[i]))
      return {};
  }
  return s.type;
}

std::string_view match(const Html& s, std::string_view data, std::size_t firstNonWS) {
  data = data.substr(firstNonWS);
  // One byte more than the signature is needed, because the byte after it is examined below.
  if (data.size() < s.sig.size() + 1) return {};
  for (std::size_t i = 0; i < s.sig.size(); ++i) {
    auto b = static_cast<unsigned char>(s.sig[i]);
    auto db = static_cast<unsigned char>(data[i]);
    // Clearing bit 0x20 turns 'b' (0x62) into 'B' (0x42). It is done only where the signature has
    // a letter, so '<', '!', digits and spaces must match exactly.
    if (b >= 'A' && b <= 'Z') db &= 0xDF;
    if (b != db) return {};
  }
  // The tag must end here.
  char next = data[s.sig.size()];
  // "<BODY>" fails the "<B" entry here because 'O' follows, and goes on to its own entry.
  if (next != ' ' && next != '>') return {};
  return htmlType;
}

std::string_view match(const Mp4&, std::string_view data, std::size_t) {
  if (data.size() < 12) return {};
  auto u = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[i]));
  };
  // The box size is big-endian: 00 00 00 18 is 24, and the loop below then looks at offsets 8, 16
  // and 20.
  std::size_t boxSize = (u(0) << 24) | (u(1) << 16) | (u(2) << 8) | u(3);
  // The data is already cut to the window, so a box claiming more than 512 bytes never matches.
  // This bound also keeps the brand reads inside the data.
  if (data.size() < boxSize || boxSize % 4 != 0) return {};
  if (data.substr(4, 4) != "ftyp") return {};
  for (std::size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the major brand's version number
    // Three characters are compared, so "mp41" and "mp42" both count.
    if (data.substr(st, 3) == "mp4") return "video/mp4";
  }
  return {};
}

// Refuses control bytes other than tab, LF, FF, CR and ESC; bytes from 0x80 up pass, so UTF-8 text
// is accepted. With empty or all-whitespace data the loop has nothing to refuse, and the answer is
// plain text.
std::string_view match(const Text&, std::string_view data, std::size_t firstNonWS) {
  for (char ch : data.substr(firstNonWS)) {
    auto b = static_cast<unsigned char>(ch);
    if (b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F)) return {};
  }
  return "text/plain; charset=utf-8";
}

// Literals containing NUL need the sv suffix: built from a plain char pointer, the view would end
// at the first NUL. A literal is split where a hex digit follows an escape, as before "AIFF", or
// the escape would swallow the 'A'.
const std::array signatures = {
    Sig{Html{"<!DOCTYPE HTML"}}, Sig{Html{"<HTML"}}, Sig{Html{"<HEAD"}}, Sig{Html{"<SCRIPT"}},
    Sig{Html{"<IFRAME"}}, Sig{Html{"<H1"}}, Sig{Html{"<DIV"}}, Sig{Html{"<FONT"}},
    Sig{Html{"<TABLE"}}, Sig{Html{"<A"}}, Sig{Html{"<STYLE"}}, Sig{Html{"<TITLE"}}, Sig{Html{"<B"}},
    Sig{Html{"<BODY"}}, Sig{Html{"<BR"}}, Sig{Html{"<P"}}, Sig{Html{"<!--"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\xFF", "<?xml", true, "text/xml; charset=utf-8"}},
    Sig{Exact{"%PDF-", "application/pdf"}}, Sig{Exact{"%!PS-Adobe-", "application/postscript"}},
    Sig{Masked{"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"}},
    Sig{Masked{"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"}},
    Sig{Masked{"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"}},
    Sig{Exact{"\x00\x00\x01\x00"sv, "image/x-icon"}},
    Sig{Exact{"\x00\x00\x02\x00"sv, "image/x-icon"}}, Sig{Exact{"BM", "image/bmp"}},
    Sig{Exact{"GIF87a", "image/gif"}}, Sig{Exact{"GIF89a", "image/gif"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
               "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"}},
    Sig{Exact{"\x89PNG\x0D\x0A\x1A\x0A", "image/png"}}, Sig{Exact{"\xFF\xD8\xFF", "image/jpeg"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF", ".snd", false, "audio/basic"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
               "FORM\x00\x00\x00\x00"
               "AIFF"sv,
               false, "audio/aiff"}},
    Sig{Masked{"\xFF\xFF\xFF", "ID3", false, "audio/mpeg"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\xFF", "OggS\x00"sv, false, "application/ogg"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "MThd\x00\x00\x00\x06"sv, false, "audio/midi"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
               "RIFF\x00\x00\x00\x00"
               "AVI "sv,
               false, "video/avi"}},
    Sig{Masked{"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
               false, "audio/wave"}},
    Sig{Mp4{}}, Sig{Exact{"\x1A\x45\xDF\xA3", "video/webm"}},
    // 34 NUL bytes, then "LP".
    Sig{Masked{"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv,
               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00LP"sv,
               false, "application/vnd.ms-fontobject"}},
    Sig{Exact{"\x00\x01\x00\x00"sv, "font/ttf"}}, Sig{Exact{"OTTO", "font/otf"}},
    Sig{Exact{"ttcf", "font/collection"}}, Sig{Exact{"wOFF", "font/woff"}},
    Sig{Exact{"wOF2", "font/woff2"}}, Sig{Exact{"\x1F\x8B\x08", "application/x-gzip"}},
    Sig{Exact{"PK\x03\x04", "application/zip"}},
    Sig{Exact{"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"}},
    Sig{Exact{"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"}},
    Sig{Exact{"\x00\x61\x73\x6D"sv, "application/wasm"}}, Sig{Text{}},  // must stay last
};

}  // namespace

std::string detectContentType(std::string_view data) {
  if (data.size() > sniffLen) data = data.substr(0, sniffLen);
  std::size_t firstNonWS = 0;
  // For all-whitespace data this ends at data.size(), which substr still accepts and turns into an
  // empty view.
  while (firstNonWS < data.size() && isWS(static_cast<unsigned char>(data[firstNonWS])))
    ++firstNonWS;
  for (const Sig& sig : signatures) {
    std::string_view type =
        std::visit([&](const auto& s) { return match(s, data, firstNonWS); }, sig);
    if (!type.empty()) return std::string(type);
  }
  // Reached only when the Text entry met a binary control byte within the window.
  return "application/octet-stream";
}

}  // namespace http
