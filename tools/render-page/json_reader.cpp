/*
 * Parses a JSON text into a JsonNode tree by recursive descent. document() starts value(), which
 * picks a branch by the first character, and array() and object() call value() again for what they
 * hold. The methods share one cursor, pos_, and a successful read leaves it just past what was
 * consumed. Where a failure is worded by invalid(), the cursor must first stand on the offending
 * character, since the message is built from it. The first error ends the parse and travels up
 * unchanged.
 */
#include "render-page/json_reader.hpp"

#include "tmpl/printf_strconv.hpp"

namespace renderpage {
namespace {

constexpr int kMaxDepth = 1000;  // page data is shallow; keeps the recursion small

// Holds a view of the text, which must outlive the reader. The nodes own their strings, so the
// finished tree does not depend on the text. The cursor is not rewound, so a Reader serves one
// document() call.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  std::expected<JsonNode, std::string> document() {
    JsonNode n;
    if (auto r = value(n, 0); !r) return std::unexpected(r.error());
    skipSpace();
    // Only white space may follow the top-level value: "1 2" fails at the 2, with offset 3.
    if (pos_ != s_.size()) return std::unexpected(invalid("after top-level value"));
    return n;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;

  void skipSpace() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  // Describes what stands at pos_, or the end of the input if nothing is left. From 0x80 up a byte
  // belongs to a longer UTF-8 sequence, so it is decoded to show the whole character. Offsets
  // count bytes from 1: in "[1 2]" the 2 at pos_ 3 is reported as offset 4.
  std::string invalid(std::string_view context) const {
    if (pos_ >= s_.size()) return "unexpected end of JSON input";
    std::string shown =
        tmpl::strconv::quoteRune(static_cast<unsigned char>(s_[pos_]) < 0x80
                                     ? static_cast<char32_t>(s_[pos_])
                                     : tmpl::strconv::decodeRune(s_.substr(pos_)).rune);
    return "invalid character " + shown + " " + std::string(context) + " (offset " +
           std::to_string(pos_ + 1) + ")";
  }
  // substr() stops at the end of the text, so a cut-off "tru" simply compares unequal. A mismatch
  // leaves pos_ alone, which lets value() try the next word and then report the first letter.
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  std::expected<void, std::string> value(JsonNode& n, int depth) {
    skipSpace();
    if (pos_ >= s_.size()) return std::unexpected(invalid(""));
    // The top-level value has depth 0, so 1001 arrays inside one another still parse and 1002 do
    // not.
    if (depth > kMaxDepth) return std::unexpected("exceeded max depth");
    char c = s_[pos_];
    switch (c) {
      case '{':
        return object(n, depth);
      case '[':
        return array(n, depth);
      case '"':
        n.type = JsonNode::Type::String;
        return string(n.text);
      case 't':
      case 'f':
      case 'n':
        if (literal("true")) {
          n.type = JsonNode::Type::Bool;
          n.boolean = true;
          return {};
        }
        if (literal("false")) {
          // boolean already is false, because the callers pass a fresh node.
          n.type = JsonNode::Type::Bool;
          return {};
        }
        if (literal("null")) {
          n.type = JsonNode::Type::Null;
          return {};
        }
        return std::unexpected(invalid("in literal"));
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(n);
        return std::unexpected(invalid("looking for beginning of value"));
    }
  }

  // Checks the grammar without converting anything. digits() demands at least one digit, so "-",
  // "1." and "1e+" are all refused.
  std::expected<void, std::string> number(JsonNode& n) {
    std::size_t start = pos_;
    auto digits = [&] {
      std::size_t b = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > b;
    };
    if (s_[pos_] == '-') ++pos_;
    // A leading zero stands alone: in "01" the number ends after the 0, and the caller then
    // refuses the 1.
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (!digits()) {
      return std::unexpected(invalid("in numeric literal"));
    }
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return std::unexpected(invalid("after decimal point in numeric literal"));
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return std::unexpected(invalid("in exponent of numeric literal"));
    }
    n.type = JsonNode::Type::Number;
    n.text = std::string(s_.substr(start, pos_ - start));
    return {};
  }

  // Expects pos_ just after the u and shifts in four digits, highest first, so 00e9 gives 0xE9.
  // With fewer than four characters left, the cursor jumps to the end so that invalid() reports
  // the end of input; a wrong digit leaves it on that digit. Use out only after success.
  std::expected<void, std::string> hex4(char32_t& out) {
    if (pos_ + 4 > s_.size()) {
      pos_ = s_.size();
      return std::unexpected(invalid(""));
    }
    out = 0;
    for (int i = 0; i < 4; ++i, ++pos_) {
      char c = s_[pos_];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= static_cast<char32_t>(c - 'A' + 10);
      else
        return std::unexpected(invalid("in \\u hexadecimal character escape"));
    }
    return {};
  }

  // Go's decoding: invalid UTF-8 and lone surrogates become U+FFFD.
  std::expected<void, std::string> string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return std::unexpected("unexpected end of JSON input");
      // Unsigned, so that bytes from 0x80 up do not turn negative and pass for control characters
      // below.
      auto c = static_cast<unsigned char>(s_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      // JSON wants control characters escaped, so a bare line break inside a string is an error.
      if (c < 0x20) return std::unexpected(invalid("in string literal"));
      if (c == '\\') {
        ++pos_;
        if (pos_ >= s_.size()) return std::unexpected("unexpected end of JSON input");
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out.push_back('"');
            break;
          case '\\':
            out.push_back('\\');
            break;
          case '/':
            out.push_back('/');
            break;
          case 'b':
            out.push_back('\b');
            break;
          case 'f':
            out.push_back('\f');
            break;
          case 'n':
            out.push_back('\n');
            break;
          case 'r':
            out.push_back('\r');
            break;
          case 't':
            out.push_back('\t');
            break;
          case 'u': {
            char32_t r;
            if (auto h = hex4(r); !h) return h;
            if (r >= 0xD800 && r < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
              std::size_t save = pos_;
              pos_ += 2;
              char32_t lo;
              if (auto h = hex4(lo); !h) return h;
              if (lo >= 0xDC00 && lo < 0xE000) {
                r = 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                pos_ = save;
                r = tmpl::strconv::kRuneError;
              }
            }
            tmpl::strconv::appendRune(out, r);  // lone surrogates encode as U+FFFD
            break;
          }
          default:
            // The escape character was already consumed; stepping back makes the message name it.
            --pos_;
            return std::unexpected(invalid("in string escape code"));
        }
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      auto d = tmpl::strconv::decodeRune(s_.substr(pos_));
      // The width tells an invalid byte from a genuine U+FFFD in the text, which takes three bytes
      // and is copied as it stands.
      if (d.width == 1 && d.rune == tmpl::strconv::kRuneError)
        tmpl::strconv::appendRune(out, tmpl::strconv::kRuneError);
      else
        out.append(s_.substr(pos_, static_cast<std::size_t>(d.width)));
      pos_ += static_cast<std::size_t>(d.width);
    }
  }

  std::expected<void, std::string> array(JsonNode& n, int depth) {
    n.type = JsonNode::Type::Array;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return {};
    }
    // After a comma another value must follow, so "[1,]" fails in value() at the bracket. The
    // empty array has been handled above.
    while (true) {
      JsonNode item;
      if (auto r = value(item, depth + 1); !r) return r;
      n.items.push_back(std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return std::unexpected(invalid("after array element"));
    }
  }

  std::expected<void, std::string> object(JsonNode& n, int depth) {
    n.type = JsonNode::Type::Object;
    ++pos_;
    skipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return {};
    }
    while (true) {
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != '"')
        return std::unexpected(invalid("looking for beginning of object key string"));
      std::string key;
      if (auto r = string(key); !r) return r;
      skipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return std::unexpected(invalid("after object key"));
      ++pos_;
      JsonNode item;
      if (auto r = value(item, depth + 1); !r) return r;
      // Repeated keys are all kept here; what a duplicate means is left to the code that walks the
      // members.
      n.members.emplace_back(std::move(key), std::move(item));
      skipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return {};
      }
      return std::unexpected(invalid("after object key:value pair"));
    }
  }
};

}  // namespace

std::string_view jsonTypeName(JsonNode::Type t) {
  switch (t) {
    case JsonNode::Type::Null:
      return "null";
    case JsonNode::Type::Bool:
      return "bool";
    case JsonNode::Type::Number:
      return "number";
    case JsonNode::Type::String:
      return "string";
    case JsonNode::Type::Array:
      return "array";
    case JsonNode::Type::Object:
      return "object";
  }
  // Reached only by a value outside the enumerators.
  return "value";
}

std::expected<JsonNode, std::string> parseJson(std::string_view text) {
  return Reader(text).document();
}

}  // namespace renderpage
