#include "backend/decode.hpp"

#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/ascii.hpp"
#include "util/go_type_name.hpp"

namespace backend {
namespace {

namespace json = boost::json;

template <class T>
using ListOf = std::optional<std::vector<T>>;

// Go's name of a field's type, for the error text.
template <class T>
constexpr std::string_view goTypeName() {
  if constexpr (util::Record<T>)
    return util::recordName<T>();
  else
    return util::goTypeName<T>();
}

std::string_view jsonKindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return "string";
    case json::kind::bool_:
      return "bool";
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
    case json::kind::null:
      return "null";
    default:
      return "number";
  }
}

std::string numberText(const json::value& v) {
  char buf[64];
  std::to_chars_result r{};
  if (v.is_int64())
    r = std::to_chars(buf, buf + sizeof buf, v.get_int64());
  else if (v.is_uint64())
    r = std::to_chars(buf, buf + sizeof buf, v.get_uint64());
  else
    r = std::to_chars(buf, buf + sizeof buf, v.get_double());
  return std::string(buf, r.ptr);
}

// Bytes that are not valid UTF-8 become U+FFFD, each on its own, so that a backend
// sending another encoding still decodes and the pages only ever carry UTF-8.
std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (c < 0x80)
      n = 1;
    else if (c >= 0xC2 && c <= 0xDF)
      n = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      n = 3;
    else if (c >= 0xF0 && c <= 0xF4)
      n = 4;
    bool ok = n > 0 && i + n <= s.size();
    for (std::size_t k = 1; ok && k < n; ++k)
      ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n >= 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      if (c == 0xE0 && c1 < 0xA0) ok = false;   // overlong
      if (c == 0xED && c1 >= 0xA0) ok = false;  // surrogate
      if (c == 0xF0 && c1 < 0x90) ok = false;   // overlong
      if (c == 0xF4 && c1 >= 0x90) ok = false;  // beyond U+10FFFF
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// A \u escape of a lone UTF-16 surrogate is valid JSON text that stands for U+FFFD,
// but Boost.JSON rejects it; such escapes inside strings are rewritten as \ufffd first.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of "\uXXXX" at `at`, or -1.
long unicodeEscapeAt(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    int d = hexDigit(s[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

std::optional<std::string> replaceLoneSurrogates(std::string_view body) {
  if (body.find("\\ud") == std::string_view::npos && body.find("\\uD") == std::string_view::npos)
    return std::nullopt;
  std::string out;
  out.reserve(body.size());
  bool inString = false, changed = false;
  std::size_t i = 0;
  while (i < body.size()) {
    char c = body[i];
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= body.size()) {
      out.push_back(c);
      ++i;
      continue;
    }
    long unit = unicodeEscapeAt(body, i);
    if (unit < 0xD800 || unit > 0xDFFF) {  // any other escape, kept whole
      std::size_t n = unit < 0 ? 2 : 6;
      out.append(body.substr(i, n));
      i += n;
      continue;
    }
    long low = unit <= 0xDBFF ? unicodeEscapeAt(body, i + 6) : -1;
    if (low >= 0xDC00 && low <= 0xDFFF) {
      out.append(body.substr(i, 12));
      i += 12;
      continue;
    }
    out += "\\ufffd";
    i += 6;
    changed = true;
  }
  if (!changed) return std::nullopt;
  return out;
}

class Decoder {
 public:
  explicit Decoder(std::size_t maxRecords) : maxRecords_(maxRecords) {}
  const std::optional<std::string>& error() const { return error_; }

  void decodeTop(const json::value& v, APIResponse& out) {
    if (v.is_null()) return;
    if (!v.is_object()) {
      fail(std::string("json: cannot unmarshal ") + std::string(jsonKindName(v)) +
           " into Go value of type " + std::string(util::recordName<APIResponse>()));
      return;
    }
    decodeObject(v.get_object(), out, "");
  }

 private:
  std::size_t maxRecords_;  // 0: no limit
  std::optional<std::string> error_;
  // The record type and field path of the member being decoded, as Go names them in
  // its error ("Transaction.transactions.amount").
  std::string_view record_;
  std::string path_;

  void fail(std::string msg) {
    if (!error_) error_ = std::move(msg);  // the first error is the one reported
  }

  void typeError(std::string_view what, std::string_view type) {
    fail("json: cannot unmarshal " + std::string(what) + " into Go struct field " +
         std::string(record_) + "." + path_ + " of type " + std::string(type));
  }

  // The member a key names: its exact key first, then one equal ignoring ASCII case.
  template <class R>
  static std::optional<std::size_t> findMember(std::string_view key) {
    const auto& names = util::memberNames<R>();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i].key == key) return i;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (util::equalFold(names[i].key, key)) return i;
    return std::nullopt;
  }

  template <class R>
  void decodeObject(const json::object& obj, R& out, const std::string& prefix) {
    for (const auto& kv : obj) {
      auto index = findMember<R>(kv.key());
      if (!index) continue;
      const std::string& key = util::memberNames<R>()[*index].key;
      record_ = util::recordName<R>();
      path_ = prefix.empty() ? key : prefix + "." + key;
      util::visitMember<R>(*index, [&](const auto& m) { decodeField(kv.value(), out.*m.pointer); });
    }
  }

  void decodeField(const json::value& v, std::string& out) {
    if (v.is_null()) return;
    if (!v.is_string()) return typeError(jsonKindName(v), "string");
    const json::string& s = v.get_string();
    out = toValidUTF8(std::string_view(s.data(), s.size()));
  }

  void decodeField(const json::value& v, bool& out) {
    if (v.is_null()) return;
    if (!v.is_bool()) return typeError(jsonKindName(v), "bool");
    out = v.get_bool();
  }

  template <class T>
  requires std::is_integral_v<T>
  void decodeField(const json::value& v, T& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), goTypeName<T>());
    // A literal with a fraction or an exponent is not an integer, even 1.0.
    if (v.is_int64()) {
      std::int64_t i = v.get_int64();
      if (i >= std::numeric_limits<T>::min() && i <= std::numeric_limits<T>::max()) {
        out = static_cast<T>(i);
        return;
      }
    }
    typeError("number " + numberText(v), goTypeName<T>());
  }

  void decodeField(const json::value& v, float& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), "float32");
    double d = v.to_number<double>();
    // Values from halfway above the largest float up round to infinity: out of range.
    if (!std::isfinite(d) || std::fabs(d) >= 0x1.ffffffp+127)
      return typeError("number " + numberText(v), "float32");
    out = static_cast<float>(d);
  }

  void decodeField(const json::value& v, double& out) {
    if (v.is_null()) return;
    if (!v.is_number()) return typeError(jsonKindName(v), "float64");
    double d = v.to_number<double>();
    if (!std::isfinite(d)) return typeError("number " + numberText(v), "float64");
    out = d;
  }

  template <class E>
  void decodeField(const json::value& v, ListOf<E>& out) {
    if (v.is_null()) return;
    std::string listType = "[]" + std::string(util::recordName<E>());
    if (!v.is_array()) return typeError(jsonKindName(v), listType);
    const json::array& arr = v.get_array();
    // Every record costs memory again in the page built from it: past the bound the
    // list is refused whole and the field stays absent.
    if (maxRecords_ > 0 && arr.size() > maxRecords_)
      return fail("json: list " + path_ + " holds " + std::to_string(arr.size()) +
                  " records, more than the limit of " + std::to_string(maxRecords_));
    std::vector<E> items;
    items.reserve(arr.size());
    const std::string prefix = path_;
    const std::string_view outer = record_;
    for (const auto& el : arr) {
      E& item = items.emplace_back();
      if (el.is_object()) {
        decodeObject(el.get_object(), item, prefix);
      } else if (!el.is_null()) {
        record_ = outer;
        path_ = prefix;
        typeError(jsonKindName(el), util::recordName<E>());
      }
    }
    out = std::move(items);
  }
};

}  // namespace

std::expected<APIResponse, DecodeError> decodeAPIResponse(std::string_view body,
                                                          std::size_t maxRecords) {
  json::parse_options opts;
  opts.allow_invalid_utf8 = true;  // repaired in each text field (toValidUTF8)
  boost::system::error_code ec;
  std::optional<std::string> repaired = replaceLoneSurrogates(body);
  if (repaired) body = *repaired;
  json::value v = json::parse(body, ec, json::storage_ptr(), opts);
  if (ec) return std::unexpected(DecodeError{.text = ec.message(), .partial = {}});
  Decoder d(maxRecords);
  APIResponse out;
  d.decodeTop(v, out);
  if (d.error()) return std::unexpected(DecodeError{.text = *d.error(), .partial = std::move(out)});
  return out;
}

}  // namespace backend
