// Form values of a request: query string, URL-encoded body and multipart/form-data body.
#include <boost/url/pct_string_view.hpp>
#include <cctype>
#include <map>

#include "http/message.hpp"
#include "http/text.hpp"
#include "util/ascii.hpp"

namespace http {

namespace {

struct MediaType {
  std::string type;                           // lower case
  std::map<std::string, std::string> params;  // names in lower case
};

bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// Consumes the token from the front of s; an empty result means s is at its end or starts with a
// character no token may hold, which parseMediaType treats as malformed.
std::string_view takeToken(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  std::string_view tok = s.substr(0, n);
  s.remove_prefix(n);
  return tok;
}

// Parses "type/subtype; name=value; name="quoted"" as Content-Type and
// Content-Disposition use it (disposition values have no subtype).
std::optional<MediaType> parseMediaType(std::string_view s) {
  MediaType mt;
  auto semi = s.find(';');
  mt.type = util::toLowerASCII(trimSpace(s.substr(0, semi)));
  if (mt.type.empty()) return std::nullopt;
  if (semi == std::string_view::npos) return mt;
  // The ";" stays in front because each pass of the loop expects to find one before the next
  // parameter.
  s.remove_prefix(semi);
  while (true) {
    s = trimSpace(s);
    if (s.empty()) break;
    if (s.front() != ';') return std::nullopt;
    s.remove_prefix(1);
    s = trimSpace(s);
    if (s.empty()) break;  // a trailing ";" is tolerated
    std::string name = util::toLowerASCII(takeToken(s));
    if (name.empty() || s.empty() || s.front() != '=') return std::nullopt;
    s.remove_prefix(1);
    std::string value;
    if (!s.empty() && s.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < s.size(); ++i) {
        // A backslash makes the next character literal, so "a\"b" yields a"b and the inner quote
        // does not end the value.
        if (s[i] == '\\' && i + 1 < s.size()) {
          value.push_back(s[++i]);
        } else if (s[i] == '"') {
          closed = true;
          break;
        } else {
          value.push_back(s[i]);
        }
      }
      if (!closed) return std::nullopt;
      // i stands on the closing quote; after it the next pass accepts only ";" or the end.
      s.remove_prefix(i + 1);
    } else {
      value = takeToken(s);
      if (value.empty()) return std::nullopt;
    }
    // A repeated name rejects the whole value instead of letting one of the two win silently.
    if (mt.params.contains(name)) return std::nullopt;
    mt.params.emplace(std::move(name), std::move(value));
  }
  return mt;
}

// Decodes %XX escapes and turns "+" into a space: "a%41+b" gives "aA b". When the string is
// malformed, the second half walks past the valid escapes to quote the first bad one, at most
// three characters long: "%41%zz" reports "%zz".
std::expected<std::string, std::string> unescapeQuery(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (pct) {
    boost::urls::encoding_opts opts;
    opts.space_as_plus = true;
    return pct->decode(opts);
  }
  auto bad = s.find('%');
  while (bad != std::string_view::npos && bad + 2 < s.size() &&
         std::isxdigit(static_cast<unsigned char>(s[bad + 1])) &&
         std::isxdigit(static_cast<unsigned char>(s[bad + 2])))
    bad = s.find('%', bad + 3);
  std::string_view esc = bad == std::string_view::npos ? s : s.substr(bad, 3);
  return std::unexpected("invalid URL escape \"" + std::string(esc) + "\"");
}

struct ParsedQuery {
  Values values;
  std::optional<std::string> firstError;
  bool tooMany = false;  // past maxPairs pairs: the rest was dropped
};

// Go's url.ParseQuery: bad pairs are skipped, the first error is kept.
ParsedQuery parseQuery(std::string_view q, std::size_t maxPairs = SIZE_MAX) {
  ParsedQuery out;
  std::optional<std::string>& firstErr = out.firstError;
  std::size_t pairs = 0;
  while (!q.empty()) {
    // Counted before the pair is looked at, so empty and malformed pairs use up the limit too. The
    // test runs only while input remains, so exactly maxPairs pairs pass.
    if (pairs++ == maxPairs) {
      out.tooMany = true;
      return out;
    }
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      if (!firstErr) firstErr = "invalid semicolon separator in query";
      continue;
    }
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = unescapeQuery(pair.substr(0, eq));
    // A key without "=" gets an empty value.
    auto value = eq == std::string_view::npos ? std::expected<std::string, std::string>("")
                                              : unescapeQuery(pair.substr(eq + 1));
    if (!key || !value) {
      // Both bad: the value's error is the one kept.
      if (!firstErr) firstErr = value ? key.error() : value.error();
      continue;
    }
    out.values[*key].push_back(std::move(*value));
  }
  return out;
}

// Finds the next boundary delimiter at the start of a line, from `from` on.
std::size_t findDelimiter(std::string_view body, std::string_view delim, std::size_t from) {
  for (std::size_t at = body.find(delim, from); at != std::string_view::npos;
       at = body.find(delim, at + 1)) {
    // The delimiter's text in the middle of a line is content; the search resumes one byte further
    // on.
    if (at != 0 && body[at - 1] != '\n') continue;
    // Only a whole line is a delimiter: the boundary, then "--" or the line's end.
    std::size_t p = at + delim.size();
    if (body.substr(p, 2) == "--") return at;
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
    // With the delimiter "--X", a line "--Xy" fails here and stays part of the content.
    if (p == body.size() || body[p] == '\n' || body.substr(p, 2) == "\r\n") return at;
  }
  return std::string_view::npos;
}

struct MultipartResult {
  std::optional<std::string> error;
  std::optional<std::string> limit;  // past a bound: the request is refused
  Values values;  // the parts read before an error too
};

MultipartResult parseMultipart(std::string_view body, std::string_view boundary) {
  Values into;
  // Moves the collected values out, so it may run only once, as the return value.
  auto done = [&into](std::optional<std::string> error = {},
                      std::optional<std::string> limit = {}) {
    return MultipartResult{std::move(error), std::move(limit), std::move(into)};
  };
  const std::string malformed = "multipart: malformed body";
  if (boundary.empty()) return done("no multipart boundary param in Content-Type");
  // Each delimiter search costs up to the boundary's length per body byte.
  if (boundary.size() > kMaxBoundaryLength)
    return done("multipart: boundary too long", "multipart boundary longer than " +
                                                    std::to_string(kMaxBoundaryLength) +
                                                    " characters");
  std::string delim = "--" + std::string(boundary);
  std::size_t at = findDelimiter(body, delim, 0);
  if (at == std::string_view::npos) return done(malformed);
  std::size_t parts = 0;
  while (true) {
    std::size_t p = at + delim.size();
    if (body.substr(p, 2) == "--") return done();  // closing delimiter
    // The closing delimiter is tested first, so a body with exactly the permitted number of parts
    // passes.
    if (parts++ == kMaxMultipartParts)
      return done("multipart: too many parts",
                  "more than " + std::to_string(kMaxMultipartParts) + " multipart parts");
    while (p < body.size() && (body[p] == ' ' || body[p] == '\t')) ++p;
    if (body.substr(p, 2) == "\r\n") {
      p += 2;
    } else if (body.substr(p, 1) == "\n") {
      p += 1;
    } else {
      return done(malformed);
    }
    // Part header lines up to an empty line.
    std::string disposition;
    // Of several Content-Disposition lines the last one counts; other header lines need a colon
    // but are otherwise ignored.
    while (true) {
      auto eol = body.find('\n', p);
      if (eol == std::string_view::npos) return done(malformed);
      std::string_view line = body.substr(p, eol - p);
      if (line.ends_with('\r')) line.remove_suffix(1);
      p = eol + 1;
      if (line.empty()) break;
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return done(malformed);
      if (util::equalFold(trimSpace(line.substr(0, colon)), "Content-Disposition"))
        disposition = trimSpace(line.substr(colon + 1));
    }
    std::size_t next = findDelimiter(body, delim, p);
    if (next == std::string_view::npos) return done(malformed);
    std::size_t end = next;
    // The line break before a delimiter belongs to the delimiter: "abc\r\n--X" has the content
    // "abc". The end > p tests stop an empty part from reaching back into its headers.
    if (end > p && body[end - 1] == '\n') --end;
    if (end > p && body[end - 1] == '\r') --end;
    // A part without a usable disposition or name is skipped, not treated as an error.
    auto cd = parseMediaType(disposition);
    if (cd && cd->type == "form-data") {
      auto name = cd->params.find("name");
      // File uploads are not form values; nothing here takes files.
      if (name != cd->params.end() && !name->second.empty() && !cd->params.contains("filename"))
        into[name->second].emplace_back(body.substr(p, end - p));
    }
    // The next pass reads what follows this delimiter: another part or the closing "--".
    at = next;
  }
}

}  // namespace

// Fills form_ once, from the body and then the query, and keeps one error, with body errors ahead
// of query errors. An error does not discard the values that could be read, so form and formValue
// still see them.
std::expected<void, std::string> Request::parseForm() {
  if (formParsed_) {
    if (formError_) return std::unexpected(*formError_);
    return {};
  }
  // Set before parsing, so a failed attempt is not repeated; later calls report the stored error.
  formParsed_ = true;
  Values bodyValues;
  std::string_view ct = headers.get("Content-Type");
  if (!ct.empty()) {
    auto mt = parseMediaType(ct);
    if (!mt) {
      if (method == "POST" || method == "PUT" || method == "PATCH")
        formError_ = "mime: invalid media parameter";
    } else if (mt->type == "application/x-www-form-urlencoded") {
      // For other methods a URL-encoded body is left unread, whereas a multipart body is parsed
      // whatever the method.
      if (method == "POST" || method == "PUT" || method == "PATCH") {
        auto parsed = parseQuery(body, kMaxFormFields);
        bodyValues = std::move(parsed.values);
        formError_ = std::move(parsed.firstError);
        if (parsed.tooMany) {
          // Kept apart from formError_ so that withinFormLimits can tell an oversized form from a
          // malformed one.
          formLimitError_ = "more than " + std::to_string(kMaxFormFields) + " form fields";
          if (!formError_) formError_ = "form: too many fields";
        }
      }
    } else if (mt->type == "multipart/form-data") {
      auto b = mt->params.find("boundary");
      auto parsed = parseMultipart(body, b == mt->params.end() ? "" : b->second);
      bodyValues = std::move(parsed.values);
      if (parsed.error && !formError_) formError_ = parsed.error;
      formLimitError_ = std::move(parsed.limit);
    }
  }
  form_ = std::move(bodyValues);
  auto query = parseQuery(rawQuery);
  if (!formError_) formError_ = std::move(query.firstError);
  // Query values go behind body values of the same name, so formValue, which takes the first,
  // prefers the body.
  for (auto& [k, vs] : query.values) {
    auto& dst = form_[k];
    for (auto& v : vs) dst.push_back(std::move(v));
  }
  if (formError_) return std::unexpected(*formError_);
  return {};
}

// Reports exceeded limits only; a form that is merely malformed passes here and shows its error
// through parseForm.
std::expected<void, std::string> Request::withinFormLimits() {
  if (body.empty()) return {};  // a query alone is bounded by the head's limit
  (void)parseForm();
  if (formLimitError_) return std::unexpected(*formLimitError_);
  return {};
}

// Parse errors are not reported here: the result holds whatever could be read, and parseForm
// returns the error.
const Values& Request::form() {
  (void)parseForm();
  return form_;
}

// An absent name and an empty first value both give an empty string; form() tells them apart.
std::string Request::formValue(std::string_view name) {
  (void)parseForm();
  auto it = form_.find(name);
  if (it == form_.end() || it->second.empty()) return {};
  return it->second.front();
}

}  // namespace http
