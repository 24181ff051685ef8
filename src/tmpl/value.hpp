// The typed value model shared by the template engine, the Go-style printer and the
// JSON writer. The kind of a value matters (int32 vs int, float32 vs float64, nil vs
// empty list), so values keep it; templates and printers read it back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tmpl {

enum class Kind : std::uint8_t { Nil, Bool, Int, Uint, Float, String, Bytes, List, Map, Record, Time, Func };

// Trusted content kinds: a string of one of these kinds is inserted unescaped where it
// lands in a context of the same kind.
enum class ContentKind : std::uint8_t { Plain, HTML, HTMLAttr, JS, JSStr, CSS, URL, Srcset };

class Value;

// Declared parameter type of a registered function; the executor converts arguments to
// it the way Go's text/template does (untyped constants convert, typed values must match).
enum class ParamType : std::uint8_t { Any, Bool, Int, Int64, Float64, String };

struct Function {
  std::vector<ParamType> params;
  std::optional<ParamType> variadic;  // type of trailing variadic arguments, if any
  std::function<std::expected<Value, std::string>(std::span<const Value> args)> call;
};
using FuncMap = std::map<std::string, Function, std::less<>>;

// A point in time with the zone it carries (Go's time.Time).
struct Time {
  std::int64_t unixSeconds = -62135596800;  // 0001-01-01 00:00:00 UTC, Go's zero time
  std::int32_t nanos = 0;
  std::int32_t offsetSeconds = 0;  // zone offset east of UTC
  std::string zoneName = "UTC";
};

struct Field;

class Value {
 public:
  Value() = default;  // nil

  static Value nil() { return Value(); }
  static Value boolean(bool b) {
    Value v(Kind::Bool);
    v.u_ = b ? 1 : 0;
    return v;
  }
  // bits: 0 for Go's plain int (64-bit), else 8, 16, 32 or 64.
  static Value integer(std::int64_t i, int bits = 0) {
    Value v(Kind::Int);
    v.i_ = i;
    v.bits_ = static_cast<std::uint8_t>(bits);
    return v;
  }
  static Value unsignedInteger(std::uint64_t u, int bits = 0) {
    Value v(Kind::Uint);
    v.u_ = u;
    v.bits_ = static_cast<std::uint8_t>(bits);
    return v;
  }
  static Value float32(float f) {
    Value v(Kind::Float);
    v.f_ = f;
    v.bits_ = 32;
    return v;
  }
  static Value float64(double f) {
    Value v(Kind::Float);
    v.f_ = f;
    v.bits_ = 64;
    return v;
  }
  static Value string(std::string s, ContentKind k = ContentKind::Plain) {
    Value v(Kind::String);
    v.s_ = std::move(s);
    v.content_ = k;
    return v;
  }
  // A byte sequence ([]byte); nullopt is the absent (nil) sequence.
  static Value bytes(std::optional<std::string> b) {
    Value v(Kind::Bytes);
    v.isNil_ = !b.has_value();
    if (b) v.s_ = std::move(*b);
    return v;
  }
  // typeName is Go's spelling of the type, used by %#v and %T ("[]main.Transaction").
  static Value list(std::vector<Value> items, std::string typeName = "[]interface {}");
  static Value nilList(std::string typeName = "[]interface {}");
  static Value map(std::map<std::string, Value> entries,
                   std::string typeName = "map[string]interface {}");
  static Value nilMap(std::string typeName = "map[string]interface {}");
  static Value record(std::string typeName, std::vector<Field> fields);
  static Value time(Time t);
  static Value func(Function f);

  Kind kind() const { return kind_; }
  bool isNil() const { return kind_ == Kind::Nil; }
  // Nil list, map or byte sequence (present but absent, JSON null).
  bool isNilCollection() const { return isNil_; }
  int bits() const { return bits_; }  // Int/Uint: 0 (plain), 8..64; Float: 32 or 64

  bool asBool() const { return u_ != 0; }
  std::int64_t asInt() const { return i_; }
  std::uint64_t asUint() const { return u_; }
  double asFloat() const { return f_; }
  const std::string& asString() const { return s_; }  // String and Bytes
  ContentKind contentKind() const { return content_; }

  const std::vector<Value>& items() const;                // List
  const std::map<std::string, Value>& entries() const;    // Map
  const std::vector<Field>& fields() const;               // Record
  const Field* field(std::string_view name) const;        // Record; nullptr when absent
  const Time& asTime() const;                             // Time
  const Function& asFunc() const;                         // Func
  const std::string& typeName() const;                    // List, Map, Record

 private:
  explicit Value(Kind k) : kind_(k) {}
  struct Composite;

  Kind kind_ = Kind::Nil;
  std::uint8_t bits_ = 0;
  ContentKind content_ = ContentKind::Plain;
  bool isNil_ = false;
  std::int64_t i_ = 0;
  std::uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
  std::shared_ptr<const Composite> c_;
};

struct Field {
  std::string name;     // Go field name, as templates read it
  std::string jsonKey;  // key in JSON; empty means the name
  Value value;
};

struct Value::Composite {
  std::string typeName;
  std::vector<Value> items;
  std::map<std::string, Value> entries;
  std::vector<Field> fields;
  Time time;
  Function func;
};

inline Value Value::list(std::vector<Value> items, std::string typeName) {
  Value v(Kind::List);
  auto c = std::make_shared<Composite>();
  c->typeName = std::move(typeName);
  c->items = std::move(items);
  v.c_ = std::move(c);
  return v;
}
inline Value Value::nilList(std::string typeName) {
  Value v = list({}, std::move(typeName));
  v.isNil_ = true;
  return v;
}
inline Value Value::map(std::map<std::string, Value> entries, std::string typeName) {
  Value v(Kind::Map);
  auto c = std::make_shared<Composite>();
  c->typeName = std::move(typeName);
  c->entries = std::move(entries);
  v.c_ = std::move(c);
  return v;
}
inline Value Value::nilMap(std::string typeName) {
  Value v = map({}, std::move(typeName));
  v.isNil_ = true;
  return v;
}
inline Value Value::record(std::string typeName, std::vector<Field> fields) {
  Value v(Kind::Record);
  auto c = std::make_shared<Composite>();
  c->typeName = std::move(typeName);
  c->fields = std::move(fields);
  v.c_ = std::move(c);
  return v;
}
inline Value Value::time(Time t) {
  Value v(Kind::Time);
  auto c = std::make_shared<Composite>();
  c->typeName = "time.Time";
  c->time = std::move(t);
  v.c_ = std::move(c);
  return v;
}
inline Value Value::func(Function f) {
  Value v(Kind::Func);
  auto c = std::make_shared<Composite>();
  c->func = std::move(f);
  v.c_ = std::move(c);
  return v;
}


inline const std::vector<Value>& Value::items() const {
  static const std::vector<Value> none;
  return c_ ? c_->items : none;
}
inline const std::map<std::string, Value>& Value::entries() const {
  static const std::map<std::string, Value> none;
  return c_ ? c_->entries : none;
}
inline const std::vector<Field>& Value::fields() const {
  static const std::vector<Field> none;
  return c_ ? c_->fields : none;
}
inline const Field* Value::field(std::string_view name) const {
  for (const auto& f : fields())
    if (f.name == name) return &f;
  return nullptr;
}
inline const Time& Value::asTime() const {
  static const Time zero;
  return c_ ? c_->time : zero;
}
inline const Function& Value::asFunc() const {
  static const Function none;
  return c_ ? c_->func : none;
}
inline const std::string& Value::typeName() const {
  static const std::string none;
  return c_ ? c_->typeName : none;
}

}  // namespace tmpl
