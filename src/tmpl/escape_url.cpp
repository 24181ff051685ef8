/*
 * Filters URLs by scheme and percent-encodes them, either as one component or as a whole URL whose
 * delimiters must survive. urlFilter checks the scheme and does no encoding; urlEscaper and
 * urlNormalizer encode and do not check. srcsetEscaper does both for each comma-separated element.
 */
#include "tmpl/escape_url.hpp"

#include <cstdio>
#include <string_view>

#include "tmpl/escape_funcs.hpp"
#include "util/ascii.hpp"

namespace tmpl::esc {

namespace {

// Text before the first colon counts as a scheme if it has no slash. "MAILTO:x" passes,
// "javascript:x" fails, and "a/b:c" passes because its colon lies in a path.
bool isSafeURL(std::string_view s) {
  auto colon = s.find(':');
  if (colon != std::string_view::npos) {
    std::string_view protocol = s.substr(0, colon);
    if (protocol.find('/') == std::string_view::npos) {
      if (!util::equalFold(protocol, "http") && !util::equalFold(protocol, "https") &&
          !util::equalFold(protocol, "mailto"))
        return false;
    }
  }
  return true;
}

// Percent-encodes a URL (or, with norm, only what is not valid in one), lower-case hex.
bool processURLOnto(std::string_view s, bool norm, std::string& b) {
  // In the switch, continue leaves the byte in the pending run and break goes on to encode it. For
  // "a b&c" the result is a%20b%26c, or a%20b&c with norm.
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '&':
      case '*':
      case '+':
      case ',':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
        if (norm) continue;
        break;
      case '-':
      case '.':
      case '_':
      case '~':
        continue;
      case '%':
        // An existing escape is kept, so normalizing twice changes nothing: %41 stays, while %zz
        // becomes %25zz.
        if (norm && i + 2 < s.size() && util::isHexDigit(s[i + 1]) && util::isHexDigit(s[i + 2]))
          continue;
        break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
        break;
    }
    b.append(s, written, i - written);
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02x", static_cast<unsigned char>(c));
    b += buf;
    written = i + 1;
  }
  b.append(s, written, std::string_view::npos);
  // b holds the complete result in either case; the return value only says whether a byte was
  // encoded.
  return written != 0;
}

std::string urlProcessor(bool norm, std::span<const Value> args) {
  auto [s, k] = stringify(args);
  // A typed URL keeps its delimiters even when urlEscaper was asked for.
  if (k == ContentKind::URL) norm = true;
  std::string b;
  b.reserve(s.size() + 16);
  if (processURLOnto(s, norm, b)) return b;
  return s;
}

bool isHTMLSpace(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v';
}
bool isHTMLSpaceOrASCIIAlnum(unsigned char c) {
  return isHTMLSpace(c) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
         (c >= 'A' && c <= 'Z');
}

// Handles s[left, right) as optional space, a URL and metadata such as "2x". Metadata may hold
// only HTML spaces and ASCII letters and digits; if it or the URL fails, the whole element is
// replaced.
void filterSrcsetElement(std::string_view s, std::size_t left, std::size_t right, std::string& b) {
  std::size_t start = left;
  while (start < right && isHTMLSpace(static_cast<unsigned char>(s[start]))) ++start;
  std::size_t end = right;
  for (std::size_t i = start; i < right; ++i)
    if (isHTMLSpace(static_cast<unsigned char>(s[i]))) {
      end = i;
      break;
    }
  std::string_view url = s.substr(start, end - start);
  if (isSafeURL(url)) {
    bool metadataOk = true;
    for (std::size_t i = end; i < right; ++i)
      if (!isHTMLSpaceOrASCIIAlnum(static_cast<unsigned char>(s[i]))) {
        metadataOk = false;
        break;
      }
    if (metadataOk) {
      b.append(s.substr(left, start - left));
      processURLOnto(url, true, b);
      b.append(s.substr(end, right - end));
      return;
    }
  }
  b += "#";
  b += kFilterFailsafe;
}

}  // namespace

std::string urlFilter(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::URL) return s;
  if (!isSafeURL(s)) return "#" + std::string(kFilterFailsafe);
  return s;
}

std::string urlEscaper(std::span<const Value> args) {
  return urlProcessor(false, args);
}
std::string urlNormalizer(std::span<const Value> args) {
  return urlProcessor(true, args);
}

std::string srcsetEscaper(std::span<const Value> args) {
  auto [s, k] = stringify(args);
  if (k == ContentKind::Srcset) return s;
  if (k == ContentKind::URL) {
    std::string b;
    if (!processURLOnto(s, true, b)) b = s;
    std::string out;
    // This is one URL, so its commas are encoded to keep them from splitting it into several
    // elements.
    for (char c : b) {
      if (c == ',')
        out += "%2c";
      else
        out += c;
    }
    return out;
  }
  std::string b;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == ',') {
      filterSrcsetElement(s, written, i, b);
      b += ',';
      written = i + 1;
    }
  }
  // The element after the last comma, or the whole string if there is none.
  filterSrcsetElement(s, written, s.size(), b);
  return b;
}

}  // namespace tmpl::esc
