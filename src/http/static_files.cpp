/*
 * Answers requests for files below a root directory, with conditional requests, byte ranges,
 * compressed copies, listings and redirects. fileServer wraps serveFile, which cleans the path,
 * tries the FileCache, resolves links, checks that the result lies under the root, then reads the
 * file and builds a FileVersion. serveContent turns a version into an answer: coding first, then
 * preconditions, then ranges. findFile makes the same lookup without answering. The cache is
 * shared between requests, and a thread that has taken its preparing lock must look the file up
 * again before building a version.
 */
#include "http/static_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <vector>

#include <openssl/evp.h>

#include "http/compress.hpp"
#include "http/path.hpp"
#include "http/sniff.hpp"
#include "http/text.hpp"
#include "util/ascii.hpp"
#include "util/hex.hpp"

namespace http {

namespace {

namespace fs = std::filesystem;

// none means the header is absent or unusable, so the next check in line decides; yes and no say
// whether the condition holds.
enum class Cond { none, yes, no };

// parseRange yields only ranges that lie inside the file and hold at least one byte; contentRange
// relies on that.
struct ByteRange {
  std::size_t start = 0;
  std::size_t length = 0;
};

bool getOrHead(const Request& r) {
  return r.method == "GET" || r.method == "HEAD";
}

// The target is relative, so the client resolves it against the URL it asked for, and a prefix
// removed by stripPrefix need not be known here.
void localRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.rawQuery.empty()) target += "?" + r.rawQuery;
  w.header().set("Location", target);
  w.writeHeader(301);
}

// A 304 has no body, so the fields describing one are dropped. Last-Modified goes too when an
// entity tag is set, the tag being the more exact validator.
void writeNotModified(ResponseWriter& w) {
  auto& h = w.header();
  h.del("Content-Type");
  h.del("Content-Length");
  h.del("Content-Encoding");
  if (!h.get("Etag").empty()) h.del("Last-Modified");
  w.writeHeader(304);
}

// The validators carry no entity tags, so only "*" can match one.
bool listHasStar(std::string_view list) {
  while (!list.empty()) {
    auto comma = list.find(',');
    // Without a comma, find gives npos, so substr takes the whole rest and the loop ends below.
    if (trimSpace(list.substr(0, comma)) == "*") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// A list of concrete tags gives no, which checkPreconditions answers with 412.
Cond checkIfMatch(const Request& r) {
  auto im = r.headers.get("If-Match");
  if (im.empty()) return Cond::none;
  return listHasStar(im) ? Cond::yes : Cond::no;
}

Cond checkIfUnmodifiedSince(const Request& r, std::time_t modtime) {
  auto ius = r.headers.get("If-Unmodified-Since");
  // A modification time of zero or less counts as unknown, and the header is then ignored, as is a
  // date that does not parse.
  if (ius.empty() || modtime <= 0) return Cond::none;
  auto t = parseHttpDate(ius);
  if (!t) return Cond::none;
  return modtime <= *t ? Cond::yes : Cond::no;
}

// Any variant's tag matches (weak comparison): a cache holding the file in one coding
// holds the current file.
bool listHasTagOf(std::string_view list, const std::string& hash) {
  // Every tag starts with an empty hash, so without this line the empty tag "" would match any
  // file.
  if (hash.empty()) return false;
  while (!list.empty()) {
    auto comma = list.find(',');
    auto tag = trimSpace(list.substr(0, comma));
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
      tag = tag.substr(1, tag.size() - 2);
      if (tag.starts_with(hash)) {
        // What follows the hash must be nothing or exactly one coding's suffix; a longer tag that
        // merely begins with the hash is refused.
        auto rest = tag.substr(hash.size());
        if (rest.empty() || rest == etagSuffix(Coding::gzip) || rest == etagSuffix(Coding::br))
          return true;
      }
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The sense is inverted: no means the client already holds the current file, yes means it needs
// the answer.
Cond checkIfNoneMatch(const Request& r, const std::string& hash) {
  auto inm = r.headers.get("If-None-Match");
  if (inm.empty()) return Cond::none;
  return listHasStar(inm) || listHasTagOf(inm, hash) ? Cond::no : Cond::yes;
}

Cond checkIfModifiedSince(const Request& r, std::time_t modtime) {
  if (!getOrHead(r)) return Cond::none;
  auto ims = r.headers.get("If-Modified-Since");
  if (ims.empty() || modtime <= 0) return Cond::none;
  auto t = parseHttpDate(ims);
  if (!t) return Cond::none;
  // Equal times count as unmodified, so a client sending back the Last-Modified it was given gets
  // a 304.
  return modtime <= *t ? Cond::no : Cond::yes;
}

// Decides whether Range is honoured; no means the whole file is sent instead.
Cond checkIfRange(const Request& r, std::time_t modtime) {
  if (!getOrHead(r)) return Cond::none;
  auto ir = trimSpace(r.headers.get("If-Range"));
  if (ir.empty()) return Cond::none;
  if (ir.front() == '"' || ir.starts_with("W/")) return Cond::no;  // no entity tag matches
  if (modtime <= 0) return Cond::no;
  auto t = parseHttpDate(ir);
  // Only the exact time will do, a later date is not enough: the client will join these bytes to
  // ones it already has.
  return t && *t == modtime ? Cond::yes : Cond::no;
}

// The Range header still to honour (empty when none); nullopt when a precondition
// decided the request and answered it.
std::optional<std::string> checkPreconditions(ResponseWriter& w, const Request& r,
                                              std::time_t modtime, const std::string& hash) {
  // The date is consulted only when If-Match is absent. The same holds below for If-None-Match and
  // If-Modified-Since, so a tag condition overrides a date.
  Cond c = checkIfMatch(r);
  if (c == Cond::none) c = checkIfUnmodifiedSince(r, modtime);
  if (c == Cond::no) {
    w.writeHeader(412);
    return std::nullopt;
  }
  switch (checkIfNoneMatch(r, hash)) {
    case Cond::no:
      // "Not modified" makes sense only for a read; for other methods the failed condition is a
      // 412.
      if (getOrHead(r)) {
        writeNotModified(w);
      } else {
        w.writeHeader(412);
      }
      return std::nullopt;
    case Cond::none:
      if (checkIfModifiedSince(r, modtime) == Cond::no) {
        writeNotModified(w);
        return std::nullopt;
      }
      break;
    case Cond::yes:
      break;
  }
  std::string range(r.headers.get("Range"));
  if (!range.empty() && checkIfRange(r, modtime) == Cond::no) range.clear();
  return range;
}

// The whole text must be digits: "", "5x", "+5", "-1" and a number too large for size_t all give
// nullopt.
std::optional<std::size_t> parseSize(std::string_view s) {
  std::size_t v = 0;
  if (s.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// invalid is a malformed header; noOverlap is a well-formed one with no byte inside the file. Only
// the latter is answered with the file's size in Content-Range.
enum class RangeError { invalid, noOverlap };

// The ranges a Range header asks for, in its order; none when it is empty.
std::expected<std::vector<ByteRange>, RangeError> parseRange(std::string_view s,
                                                             std::size_t size) {
  // For a file of 1000 bytes, "bytes=0-99,-50" gives {0,100} and {950,50}, and "bytes=900-2000" is
  // clipped to {900,100}. One malformed element found on the way refuses the whole header.
  std::vector<ByteRange> out;
  if (s.empty()) return out;
  if (!s.starts_with("bytes=")) return std::unexpected(RangeError::invalid);
  s.remove_prefix(6);
  bool noOverlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string_view ra = trimSpace(s.substr(0, comma));
    // Empty list elements are skipped, so "bytes=" alone yields no ranges and the file is sent
    // whole.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string_view::npos) return std::unexpected(RangeError::invalid);
      auto startText = trimSpace(ra.substr(0, dash));
      auto endText = trimSpace(ra.substr(dash + 1));
      ByteRange br;
      if (startText.empty()) {
        // "-N": the last N bytes.
        auto n = parseSize(endText);
        if (!n) return std::unexpected(RangeError::invalid);
        // A suffix longer than the file means all of it.
        std::size_t len = std::min(*n, size);
        if (len == 0) {
          noOverlap = true;  // "-0", or any suffix of an empty file: no byte to send
        } else {
          br.start = size - len;
          br.length = len;
          out.push_back(br);
        }
      } else {
        auto start = parseSize(startText);
        if (!start) return std::unexpected(RangeError::invalid);
        // With an empty file every start ends up here, so size - 1 below cannot wrap around.
        if (*start >= size) {
          noOverlap = true;
        } else {
          br.start = *start;
          if (endText.empty()) {
            br.length = size - br.start;
          } else {
            auto end = parseSize(endText);
            if (!end || br.start > *end) return std::unexpected(RangeError::invalid);
            std::size_t last = std::min(*end, size - 1);
            br.length = last - br.start + 1;
          }
          out.push_back(br);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // Ranges beyond the end are dropped silently as long as another one can be served.
  if (noOverlap && out.empty()) return std::unexpected(RangeError::noOverlap);
  return out;
}

// The last position is inclusive, hence the - 1: {900,100} of 1000 gives "bytes 900-999/1000". A
// zero length would make it wrong.
std::string contentRange(const ByteRange& r, std::size_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// The content is not searched for the boundary; its 30 random bytes are what keeps the two apart.
// In hex that is 60 characters, within the 70 that multipart allows.
std::string randomBoundary() {
  std::random_device rd;
  std::array<unsigned char, 30> bytes;
  for (auto& b : bytes) b = static_cast<unsigned char>(rd() & 0xff);
  return util::encodeHex(bytes);
}

// The first 8 bytes of the SHA-256 as 16 hex digits. An empty result means the digest failed, and
// callers then treat the file as having no hash.
std::string contentHash(std::string_view content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(content.data(), content.size(), digest, &len, EVP_sha256(), nullptr) != 1)
    return {};
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < 8 && i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

// What the answers of one file need. `hash` and `encode` are what is worth doing for a
// file that is kept (or asked for by its hash); the encoded copies cost a moment once.
FileVersion makeVersion(std::string_view name, std::time_t modtime, std::string content,
                        bool hash, bool encode) {
  FileVersion v;
  v.modtime = modtime;
  if (modtime > 0) v.lastModified = formatHttpDate(modtime);
  v.contentType = typeByExtension(name);
  // The extension decides first; the bytes are sniffed only when it is missing or not in the
  // table.
  if (v.contentType.empty()) v.contentType = detectContentType(content);
  // This depends on type and size alone, not on whether encoded copies exist, so Vary is the same
  // for a kept and an unkept version.
  v.varies = compressibleType(v.contentType) && content.size() >= kMinCompressBytes;
  // Encoding implies hashing, since an encoded answer needs the hash for its tag; without a hash
  // no copies are made.
  if (hash || encode) v.hash = contentHash(content);
  if (encode && v.varies && !v.hash.empty()) {
    // A copy that is not smaller is dropped, and its empty string later tells negotiate that the
    // coding is not on offer.
    if (auto gz = gzipEncode(content, kStaticGzipLevel); gz && gz->size() < content.size())
      v.gzip = std::move(*gz);
    if (auto br = brotliEncode(content, kStaticBrotliQuality); br && br->size() < content.size())
      v.br = std::move(*br);
  }
  // Moved last, because the steps above still read content.
  v.content = std::move(content);
  return v;
}

void serveContent(ResponseWriter& w, const Request& r, const FileVersion& v) {
  std::time_t modtime = v.modtime;
  if (!v.lastModified.empty()) w.header().set("Last-Modified", v.lastModified);
  // Ranges are of the identity bytes only; an encoded answer carries its own tag, so
  // that no cache takes one coding's bytes for another's.
  Coding coding = Coding::identity;
  // Vary goes out even when the identity bytes are chosen, since another Accept-Encoding could
  // have led to another answer.
  if (v.varies) {
    addVaryAcceptEncoding(w.header());
    if (r.headers.get("Range").empty())
      coding = negotiate(r.headers.get("Accept-Encoding"), !v.br.empty(), !v.gzip.empty());
  }
  // Set before the preconditions run, because writeNotModified looks at the tag to decide whether
  // Last-Modified stays.
  if (coding != Coding::identity)
    w.header().set("ETag", "\"" + v.hash + std::string(etagSuffix(coding)) + "\"");
  auto range = checkPreconditions(w, r, modtime, v.hash);
  if (!range) return;
  if (coding != Coding::identity) {
    // A type set by an outer handler takes precedence over the version's own.
    if (!w.header().has("Content-Type")) w.header().set("Content-Type", v.contentType);
    w.header().set("Content-Encoding", std::string(codingName(coding)));
    w.writeHeader(200);
    w.write(coding == Coding::br ? v.br : v.gzip);
    return;
  }
  const std::string& content = v.content;

  // Kept apart from the header because a multipart answer replaces Content-Type and repeats the
  // file's type in each part.
  std::string ctype;
  if (w.header().has("Content-Type")) {
    ctype = std::string(w.header().get("Content-Type"));
  } else {
    ctype = v.contentType;
    w.header().set("Content-Type", ctype);
  }

  std::size_t size = content.size();
  // An empty Range gives an empty list, not an error, and falls through to the plain 200 at the
  // end.
  auto parsed = parseRange(*range, size);
  if (!parsed) {
    if (parsed.error() == RangeError::noOverlap) {
      w.header().set("Content-Range", "bytes */" + std::to_string(size));
      error(w, "invalid range: failed to overlap", 416);
    } else {
      error(w, "invalid range", 416);
    }
    return;
  }
  std::vector<ByteRange> ranges = std::move(*parsed);
  std::size_t total = 0;
  for (const auto& br : ranges) total += br.length;
  // "bytes=0-,0-" on 1000 bytes adds up to 2000 and gets a 200. A sum equal to the size stays a
  // 206.
  if (total > size) ranges.clear();  // asking for more than the file: send it whole

  w.header().set("Accept-Ranges", "bytes");
  if (ranges.size() == 1) {
    w.header().set("Content-Range", contentRange(ranges[0], size));
    w.writeHeader(206);
    w.write(std::string_view(content).substr(ranges[0].start, ranges[0].length));
  } else if (ranges.size() > 1) {
    std::string boundary = randomBoundary();
    w.header().set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    w.writeHeader(206);
    std::string body;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      // The CRLF before a delimiter belongs to the delimiter, not to the part before it, so the
      // first one goes without.
      body += i == 0 ? "--" : "\r\n--";
      body += boundary + "\r\nContent-Range: " + contentRange(ranges[i], size) + "\r\n";
      if (!ctype.empty()) body += "Content-Type: " + ctype + "\r\n";
      body += "\r\n";
      body.append(content, ranges[i].start, ranges[i].length);
    }
    body += "\r\n--" + boundary + "--\r\n";
    w.write(body);
  } else {
    w.writeHeader(200);
    w.write(content);
  }
}

// ENOTDIR comes from a path that goes through a plain file, such as /a.txt/b, and counts as not
// found like the others on this line.
void answerFsError(ResponseWriter& w, int err) {
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG) {
    error(w, "404 page not found", 404);
  } else if (err == EACCES || err == EPERM) {
    error(w, "403 Forbidden", 403);
  } else {
    error(w, "500 Internal Server Error", 500);
  }
}

// The real path of p, or the errno of the failure.
std::expected<std::string, int> realPath(const std::string& p) {
  // Given a null buffer, realpath allocates the result with malloc, so it must go back through
  // free.
  char* resolved = ::realpath(p.c_str(), nullptr);
  if (resolved == nullptr) return std::unexpected(errno);
  std::string out(resolved);
  std::free(resolved);
  return out;
}

// Both paths must already be resolved, as this compares text only. The slash test keeps /srv/www2
// out of /srv/www; the root "/" already ends in a slash and would fail that test, so it is handled
// first.
bool within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path == root || (path.starts_with(root) && path[root.size()] == '/');
}

// The file's content, or the errno of the failure.
std::expected<std::string, int> readWhole(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  // Opening a stream need not set errno, and an error of 0 would mean nothing to the caller, so
  // EIO stands in.
  if (!in) return std::unexpected(errno != 0 ? errno : EIO);
  std::ostringstream ss;
  // An empty file sets the fail bit on ss, not on in, so it comes back as an empty string and not
  // as an error.
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(EIO);
  return std::move(ss).str();
}

std::string listingHref(std::string_view name) {
  std::string href = escapePath(name);
  // A colon in the first segment would read as a scheme.
  auto colon = name.find(':');
  // With no slash in the name, find gives npos, which is larger than any colon position, so "a:b"
  // gets the "./".
  if (colon != std::string_view::npos && colon < name.find('/')) href = "./" + href;
  return href;
}

void dirList(ResponseWriter& w, const std::string& dir) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // A separate error code, so that an entry that cannot be examined, such as a dangling link, is
    // listed as a plain name and does not end the loop.
    std::error_code sec;
    if (it->is_directory(sec)) name += "/";
    names.push_back(std::move(name));
  }
  // Nothing has been written yet, so a failure halfway can still be a complete 500.
  if (ec) {
    error(w, "Error reading directory", 500);
    return;
  }
  // The directory iterator promises no order.
  std::sort(names.begin(), names.end());
  w.header().set("Content-Type", "text/html; charset=utf-8");
  std::string body =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  // File names may hold any markup: the link is escaped as a URL first and then as HTML, the
  // visible text as HTML only.
  for (const auto& n : names)
    body += "<a href=\"" + htmlEscape(listingHref(n)) + "\">" + htmlEscape(n) + "</a>\n";
  body += "</pre>\n";
  w.write(body);
}

// "/a/b/" gives "b"; the size checks keep "/" as it is.
std::string baseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos && p.size() > 1) p = p.substr(slash + 1);
  return std::string(p);
}

// Answers the request; returns the file answered with (nullptr for anything else).
std::shared_ptr<const FileVersion> serveFile(ResponseWriter& w, Request& r,
                                             const std::string& rootDir, FileCache& cache) {
  // stripPrefix can leave a path without its leading slash. upath is kept beside the cleaned name
  // because its trailing slash decides the redirects below.
  std::string upath = r.path.starts_with('/') ? r.path : "/" + r.path;
  // Gives a directory's index one URL: /docs/index.html redirects to /docs/.
  if (upath.ends_with("/index.html")) {
    localRedirect(w, r, "./");
    return nullptr;
  }
  std::string name = cleanPath(upath);
  // The system calls take C strings and would stop at the NUL, looking up a shorter name than the
  // one checked.
  if (name.find('\0') != std::string::npos) {
    error(w, "404 page not found", 404);
    return nullptr;
  }
  std::string root = rootDir.empty() ? "." : rootDir;
  // A file served before and unchanged since: its real path was checked then, and a
  // link or component swapped since would give another inode.
  if (!upath.ends_with('/')) {
    // Paths ending in a slash skip the cache, since a file asked for that way must be redirected,
    // not served.
    if (auto kept = cache.find(root + name)) {
      serveContent(w, r, *kept);
      return kept;
    }
  }
  // The root is resolved too, as it may itself be a link; within compares two real paths.
  auto realRoot = realPath(root);
  if (!realRoot) {
    answerFsError(w, realRoot.error());
    return nullptr;
  }
  auto real = realPath(root + name);
  if (!real) {
    answerFsError(w, real.error());
    return nullptr;
  }
  // A link leading out of the root gets the same answer as a missing file.
  if (!within(*real, *realRoot)) {
    error(w, "404 page not found", 404);
    return nullptr;
  }
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0) {
    answerFsError(w, errno);
    return nullptr;
  }
  bool isDir = S_ISDIR(st.st_mode);
  // Without the trailing slash, relative links in the index or listing would resolve against the
  // parent directory.
  if (isDir && !upath.ends_with('/')) {
    localRedirect(w, r, baseName(upath) + "/");
    return nullptr;
  }
  if (!isDir && upath.ends_with('/')) {
    // Resolved against /a.txt/, the target "../a.txt" gives /a.txt.
    localRedirect(w, r, "../" + baseName(upath));
    return nullptr;
  }
  std::string file = *real;
  std::string servedName = name;
  if (isDir) {
    std::string index = *real + "/index.html";
    struct stat ist {};
    // The index may be a link of its own, so it is resolved and checked against the root
    // separately. If any test fails, the directory is listed instead.
    auto realIndex = realPath(index);
    if (realIndex && within(*realIndex, *realRoot) && ::stat(realIndex->c_str(), &ist) == 0 &&
        S_ISREG(ist.st_mode)) {
      // These change together: the steps below take the bytes, the type, the size and the
      // modification time from them.
      file = *realIndex;
      servedName = "index.html";
      st = ist;
      isDir = false;
    }
  }
  if (isDir) {
    // A listing is dated by the directory's own modification time.
    if (checkIfModifiedSince(r, st.st_mtime) == Cond::no) {
      writeNotModified(w);
      return nullptr;
    }
    w.header().set("Last-Modified", formatHttpDate(st.st_mtime));
    dirList(w, *real);
    return nullptr;
  }
  // Devices and pipes are not content; reading a FIFO would block the worker.
  if (!S_ISREG(st.st_mode)) {
    error(w, "404 page not found", 404);
    return nullptr;
  }
  auto content = readWhole(file);
  if (!content) {
    answerFsError(w, content.error());
    return nullptr;
  }
  // Only a file named directly is kept: a directory's index depends on two paths.
  bool keeps = file == *real && cache.wouldKeep(st, content->size());
  std::unique_lock<std::mutex> preparing;
  // The file was read before taking the lock; hashing and compressing happen under it. A thread
  // that waited finds the finished version in the second lookup and discards the bytes it read.
  if (keeps) {
    preparing = cache.preparing();
    if (auto kept = cache.find(root + name)) {  // prepared meanwhile
      serveContent(w, r, *kept);
      return kept;
    }
  }
  auto version = std::make_shared<const FileVersion>(makeVersion(
      servedName, st.st_mtime, std::move(*content), cache.keepsSize(st.st_size), keeps));
  // The key is the requested path under the root, as in find, not the resolved one.
  if (keeps) cache.keep(root + name, st, version);
  serveContent(w, r, *version);
  return version;
}

}  // namespace

std::string typeByExtension(std::string_view name) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot before the last slash belongs to a directory: "a.b/c" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  std::string ext = util::toLowerASCII(name.substr(dot));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".avif", "image/avif"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".tpl", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},
  };
  for (const auto& [e, t] : table)
    if (e == ext) return std::string(t);
  // An empty result tells makeVersion to sniff the content.
  return {};
}

Handler fileServer(std::string rootDir, FileCacheOptions cacheOptions) {
  return fileServer(std::move(rootDir),
                    FileServerOptions{.cache = std::make_shared<FileCache>(cacheOptions)});
}

Handler fileServer(std::string rootDir, FileServerOptions options) {
  // The handler always has a cache, so it can dereference the pointer unchecked; copies of the
  // handler share it.
  if (!options.cache) options.cache = std::make_shared<FileCache>();
  return [root = std::move(rootDir), options = std::move(options)](ResponseWriter& w,
                                                                  Request& r) {
    auto served = serveFile(w, r, root, *options.cache);
    int status = w.status();
    // Redirects, listings and errors get no lifetime. The status test is needed because a file can
    // also end in 412 or 416.
    if (!served || (status != 200 && status != 206 && status != 304)) return;
    // A URL naming this very content (asset) can never show other bytes: a changed file
    // has another hash, so the old URL falls back to the ordinary lifetime.
    if (hasVersion(r.rawQuery, served->hash)) {
      // One year in seconds. The field can still be added after the body was written because the
      // answer goes out only once the handler has returned.
      w.header().set("Cache-Control", "public, max-age=31536000, immutable");
    } else if (options.maxAge > 0) {
      w.header().set("Cache-Control", "max-age=" + std::to_string(options.maxAge));
    }
  };
}

// Applies the same root check as serveFile, but every failure is a nullptr, and a directory is not
// replaced by its index.
std::shared_ptr<const FileVersion> findFile(const std::string& rootDir, std::string_view path,
                                            FileCache& cache) {
  std::string name = cleanPath("/" + std::string(path));
  if (name == "/" || name.find('\0') != std::string::npos) return nullptr;
  std::string root = rootDir.empty() ? "." : rootDir;
  if (auto kept = cache.find(root + name)) return kept;
  auto realRoot = realPath(root);
  auto real = realPath(root + name);
  if (!realRoot || !real || !within(*real, *realRoot)) return nullptr;
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  auto content = readWhole(*real);
  if (!content) return nullptr;
  bool keeps = cache.wouldKeep(st, content->size());
  std::unique_lock<std::mutex> preparing;
  if (keeps) {
    preparing = cache.preparing();
    if (auto kept = cache.find(root + name)) return kept;  // prepared meanwhile
  }
  auto version = std::make_shared<const FileVersion>(
      makeVersion(name, st.st_mtime, std::move(*content), true, keeps));
  if (keeps) cache.keep(root + name, st, version);
  return version;
}

// The first 8 of the 16 hex digits, the length hasVersion compares; without a hash it is empty.
std::string versionOf(const FileVersion& v) {
  return v.hash.substr(0, 8);
}

bool hasVersion(std::string_view rawQuery, std::string_view hash) {
  // Without a hash nothing can match, so such a file never gets the one-year lifetime.
  if (hash.size() < 8) return false;
  while (!rawQuery.empty()) {
    auto amp = rawQuery.find('&');
    // The whole parameter must match: for a hash starting 01234567, "a=1&v=01234567" does and
    // "v=0123456789" does not.
    if (rawQuery.substr(0, amp) == "v=" + std::string(hash.substr(0, 8))) return true;
    if (amp == std::string_view::npos) break;
    rawQuery.remove_prefix(amp + 1);
  }
  return false;
}

Handler stripPrefix(std::string prefix, Handler h) {
  return [prefix = std::move(prefix), h = std::move(h)](ResponseWriter& w, Request& r) {
    // An empty prefix passes the request through unchanged; a path without the prefix gets a 404.
    if (!r.path.starts_with(prefix) || prefix.empty()) {
      if (prefix.empty()) {
        h(w, r);
      } else {
        notFound(w, r);
      }
      return;
    }
    std::string saved = r.path;
    r.path = saved.substr(prefix.size());
    h(w, r);
    // The request outlives this handler: beforeSend and afterAnswer receive it later and should
    // see the path as it was asked for.
    r.path = std::move(saved);
  };
}

}  // namespace http
