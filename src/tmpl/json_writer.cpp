/*
 * Turns a template value into JSON text in one recursive pass. encodeJSON owns the output string
 * and hands it to a Writer, whose writeValue picks the encoding by kind; lists, maps and records
 * go through writeSequence, which calls back into writeValue one level deeper. Everything appends
 * to that same string, so text order is call order. A value that can't be encoded stores its
 * message and returns false, which stops each enclosing level, and encodeJSON then returns the
 * message instead of the partial text.
 */
#include "tmpl/json_writer.hpp"

#include <cmath>

#include "tmpl/civil_time.hpp"
#include "tmpl/printf_strconv.hpp"
#include "tmpl/type_name.hpp"
#include "util/base64.hpp"

namespace tmpl {
namespace {

// Keeps references to the output string and the options, so both must outlive it. After a false
// return the output ends in the middle of a value and must be dropped.
class Writer {
 public:
  Writer(std::string& out, const JSONOptions& opts) : out_(out), opts_(opts) {}

  // False when v cannot be encoded; the reason is then in error().
  bool writeValue(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::Nil:
        out_ += "null";
        return true;
      case Kind::Bool:
        out_ += v.asBool() ? "true" : "false";
        return true;
      case Kind::Int:
        out_ += std::to_string(v.asInt());
        return true;
      case Kind::Uint:
        out_ += std::to_string(v.asUint());
        return true;
      case Kind::Float:
        return writeNumber(v.asFloat(), v.bits() == 32);
      case Kind::String:
        writeString(v.asString());
        return true;
      case Kind::Bytes:
        // Absent and empty differ: an absent byte sequence gives null, an empty one gives "".
        if (v.isNilCollection()) {
          out_ += "null";
          return true;
        }
        // Padded base64 holds no character that JSON escapes, so it goes between plain quotes
        // without writeString.
        out_ += '"';
        out_ += util::encodeBase64(v.asString());
        out_ += '"';
        return true;
      case Kind::Time:
        return writeTime(v.asTime());
      case Kind::Func:
        return fail("json: unsupported type: " + goTypeName(v));
      case Kind::List: {
        if (v.isNilCollection()) {
          out_ += "null";
          return true;
        }
        return writeSequence('[', ']', v.items(), depth,
                             [&](const Value& item) { return writeValue(item, depth + 1); });
      }
      case Kind::Map: {
        if (v.isNilCollection()) {
          out_ += "null";
          return true;
        }
        return writeSequence('{', '}', v.entries(), depth, [&](const auto& entry) {
          writeKey(entry.first);
          return writeValue(entry.second, depth + 1);
        });
      }
      case Kind::Record:
        return writeSequence('{', '}', v.fields(), depth, [&](const Field& f) {
          // A field without a JSON key of its own is written under its plain name.
          writeKey(f.jsonKey.empty() ? f.name : f.jsonKey);
          return writeValue(f.value, depth + 1);
        });
    }
    // Reached only by a kind that has no case above, since each case returns.
    return fail("json: unsupported type: " + goTypeName(v));
  }

  const std::string& error() const { return error_; }

 private:
  // Returns false so that a caller can record the message and stop in one statement.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  // With depth 2, prefix ">" and a two-space unit this writes a line feed, ">" and four spaces.
  void newline(int depth) {
    out_ += '\n';
    out_ += opts_.prefix;
    for (int i = 0; i < depth; ++i) out_ += opts_.indentUnit;
  }

  // The elements between open and close; MarshalIndent keeps an empty one on its line.
  template <class Range, class Write>
  bool writeSequence(char open, char close, const Range& elements, int depth, Write write) {
    out_ += open;
    bool first = true;
    for (const auto& e : elements) {
      if (!first) out_ += ',';
      first = false;
      if (opts_.indent) newline(depth + 1);
      if (!write(e)) return false;
    }
    // first is still true when there were no elements, so an empty list stays []. Otherwise the
    // closing bracket sits one level further out than the elements: [1,2] at depth 0 has its
    // numbers at level 1 and its ] at level 0.
    if (opts_.indent && !first) newline(depth);
    out_ += close;
    return true;
  }

  void writeKey(const std::string& key) {
    writeString(key);
    out_ += opts_.indent ? ": " : ":";
  }

  // Go's HTML-safe string encoding: <, >, & and the JS line separators are escaped so
  // the text cannot end a script element; invalid UTF-8 becomes U+FFFD.
  void writeString(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t start = 0;
    auto flush = [&](std::size_t i, std::string_view escape) {
      out_.append(s, start, i - start);
      out_ += escape;
    };
    for (std::size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
          ++i;
          continue;
        }
        switch (c) {
          case '\\':
            flush(i, "\\\\");
            break;
          case '"':
            flush(i, "\\\"");
            break;
          case '\n':
            flush(i, "\\n");
            break;
          case '\r':
            flush(i, "\\r");
            break;
          case '\t':
            flush(i, "\\t");
            break;
          default: {
            // The array has no terminating zero, so its size is passed along.
            const char u[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            flush(i, std::string_view(u, sizeof u));
          }
        }
        start = ++i;
        continue;
      }
      auto [r, w] = strconv::decodeRune(s.substr(i));
      auto width = static_cast<std::size_t>(w);
      // A real U+FFFD takes three bytes in UTF-8, so width 1 marks a byte that could not be
      // decoded.
      if (r == strconv::kRuneError && width == 1) {
        flush(i, "\\ufffd");
        start = i += width;
        continue;
      }
      if (r == 0x2028 || r == 0x2029) {
        flush(i, r == 0x2028 ? "\\u2028" : "\\u2029");
        start = i += width;
        continue;
      }
      i += width;
    }
    out_.append(s, start, std::string_view::npos);
    out_ += '"';
  }

  // ECMAScript number-to-string as Go's encoder writes it: the shortest digits that read
  // back to the same value at the value's own precision (a 32-bit float at 32 bits),
  // padded with zeros, not the exact integer digits ("9223372036854776000" for 2^63).
  bool writeNumber(double f, bool is32) {
    if (std::isnan(f)) return fail("json: unsupported value: NaN");
    if (std::isinf(f))
      return fail(f > 0 ? "json: unsupported value: +Inf" : "json: unsupported value: -Inf");
    if (is32) f = static_cast<float>(f);
    double a = std::fabs(f);
    bool exp = false;
    // Zero stays out of the range test, since it would count as below 1e-6 and get an exponent.
    if (a != 0) {
      if (is32) {
        auto fa = static_cast<float>(a);
        // Compared at float precision: the float nearest to 1e-6 lies slightly below the double
        // 1e-6, so comparing as doubles would give it the exponent form.
        exp = fa < 1e-6f || fa >= 1e21f;
      } else {
        exp = a < 1e-6 || a >= 1e21;
      }
    }
    std::string s = strconv::formatFloat(f, exp ? 'e' : 'f', -1, is32 ? 32 : 64);
    if (exp) {
      // e-07 -> e-7
      std::size_t n = s.size();
      // Only a negative exponent can have a single digit, as the positive ones start at 21. 1e-7
      // arrives as 1e-07 and loses its 0, while 1e-10 has a 1 in that place and stays.
      if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    out_ += s;
    return true;
  }

  // time.Time's MarshalJSON: RFC 3339 with nanoseconds, quoted; RFC 3339 has room for
  // four-digit years only, so Go refuses the others.
  bool writeTime(const Time& t) {
    std::int64_t year = civilOf(t).year;
    if (year < 0 || year > 9999)
      return fail(
          "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
          "range [0,9999]");
    out_ += '"';
    appendTimeRFC3339Nano(out_, t);
    out_ += '"';
    return true;
  }

  std::string& out_;
  const JSONOptions& opts_;
  std::string error_;
};

}  // namespace

std::expected<std::string, std::string> encodeJSON(const Value& v, const JSONOptions& opts) {
  std::string out;
  Writer w(out, opts);
  if (!w.writeValue(v, 0)) return std::unexpected(w.error());
  return out;
}

}  // namespace tmpl
