/*
 * Carries out the language's built-ins on dynamically typed Values, following Go's rules for
 * truth, indexing, slicing, calling and comparing. Failures come back as the error text of a
 * std::expected. Indexing and slicing share one bounds check, while map keys and call arguments
 * share one assignability test. Comparison first sorts each operand into a basic kind and falls
 * back to a field-by-field walk for the rest. No state is kept between calls.
 */
#include "tmpl/builtins.hpp"

#include "tmpl/printf.hpp"
#include "tmpl/type_name.hpp"

namespace tmpl::builtin {

namespace {

// Invalid covers nil as well as lists, maps, bytes, records, times and functions, so code that
// sees it must still look at the value to tell nil from the rest.
enum class BasicKind { Invalid, Bool, Int, Float, String, Uint };

// Widths and content kinds are dropped here, so an 8-bit and a 64-bit integer both come out as Int
// and compare by number.
BasicKind basicKind(const Value& v) {
  switch (v.kind()) {
    case Kind::Bool:
      return BasicKind::Bool;
    case Kind::Int:
      return BasicKind::Int;
    case Kind::Uint:
      return BasicKind::Uint;
    case Kind::Float:
      return BasicKind::Float;
    case Kind::String:
      return BasicKind::String;
    default:
      return BasicKind::Invalid;
  }
}

// Go formats the offending operand with %s.
std::string printV(const Value& v) {
  Value one[1] = {v};
  return sprintf("%s", one);
}

// The zero value of a map's element type, which Go's index gives for a missing key:
// "" for map[string]string. Elements of interface (or other unnamed) types have none
// to show, as in Go.
Value zeroElement(const Value& map) {
  // Works from the spelled type name alone, since a map without the key may have no element to
  // take the type from.
  const std::string& type = map.typeName();
  if (!type.starts_with("map[")) return Value();
  // The scan starts on the bracket of "map[" and counts nesting, so a key type with brackets of
  // its own is passed over whole. For "map[[2]int]string" the depth goes 1, 2, 1, 0 and the
  // element is "string".
  int depth = 0;
  std::size_t end = 3;
  for (; end < type.size(); ++end) {
    if (type[end] == '[') ++depth;
    if (type[end] == ']' && --depth == 0) break;
  }
  if (end >= type.size()) return Value();
  std::string_view elem = std::string_view(type).substr(end + 1);
  if (elem == "string") return Value::string("");
  if (elem == "bool") return Value::boolean(false);
  if (elem == "float64") return Value::float64(0);
  if (elem == "float32") return Value::float32(0);
  if (elem == "int") return Value::integer(0);
  if (elem == "uint") return Value::unsignedInteger(0);
  if (elem == "rune") return Value::integer(0, 32);
  if (elem == "byte") return Value::unsignedInteger(0, 8);
  for (int bits : {8, 16, 32, 64}) {
    if (elem == "int" + std::to_string(bits)) return Value::integer(0, bits);
    if (elem == "uint" + std::to_string(bits)) return Value::unsignedInteger(0, bits);
  }
  if (elem == "[]byte" || elem == "[]uint8") return Value::bytes(std::nullopt);
  // Nested collections become nil ones made with their own type name, which lets index() take the
  // next level of a nested map apart the same way.
  if (elem.starts_with("[]")) return Value::nilList(std::string(elem));
  if (elem.starts_with("map[")) return Value::nilMap(std::string(elem));
  return Value();
}

// Returns the index as a number from 0 to cap inclusive. The value cap passes because it is a
// valid bound for slice(); index() has to turn it down itself.
std::expected<std::int64_t, std::string> indexArg(const Value& index, std::size_t cap) {
  std::int64_t x;
  switch (index.kind()) {
    case Kind::Int:
      x = index.asInt();
      break;
    case Kind::Uint:
      // An unsigned index of 2^63 or more turns negative here and is caught by the range check
      // below.
      x = static_cast<std::int64_t>(index.asUint());
      break;
    case Kind::Nil:
      return std::unexpected("cannot index slice/array with nil");
    default:
      return std::unexpected("cannot index slice/array with type " + goTypeName(index));
  }
  if (x < 0 || static_cast<std::uint64_t>(x) > cap)
    return std::unexpected("index out of range: " + std::to_string(x));
  return x;
}

// Comparable per Go: basic kinds, nil, time, and records of comparable fields.
bool comparable(const Value& v) {
  switch (v.kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Func:
    case Kind::Bytes:
      return false;
    case Kind::Record:
      // One field that can't be compared makes the whole record non-comparable, however deep it
      // sits.
      for (const auto& f : v.fields())
        if (!comparable(f.value)) return false;
      return true;
    default:
      return true;
  }
}

// Stricter than eq() at the top level: inside a record widths and content kinds count, so an int 1
// and an int64 1 differ here though eq() finds them equal. Kinds without a case, such as lists and
// maps, give false, which is why eq() asks comparable() first.
bool deepEqual(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Nil:
      return true;
    case Kind::Bool:
      return a.asBool() == b.asBool();
    case Kind::Int:
      return a.bits() == b.bits() && a.asInt() == b.asInt();
    case Kind::Uint:
      return a.bits() == b.bits() && a.asUint() == b.asUint();
    case Kind::Float:
      return a.bits() == b.bits() && a.asFloat() == b.asFloat();
    case Kind::String:
      return a.contentKind() == b.contentKind() && a.asString() == b.asString();
    case Kind::Time: {
      // Offset and zone name count too, so the same instant read in two zones is unequal.
      const auto &x = a.asTime(), &y = b.asTime();
      return x.unixSeconds == y.unixSeconds && x.nanos == y.nanos &&
             x.offsetSeconds == y.offsetSeconds && x.zoneName == y.zoneName;
    }
    case Kind::Record: {
      // Fields are matched by position, not by name; the size test keeps the lookup in b within
      // range.
      if (a.typeName() != b.typeName() || a.fields().size() != b.fields().size()) return false;
      for (std::size_t i = 0; i < a.fields().size(); ++i)
        if (!deepEqual(a.fields()[i].value, b.fields()[i].value)) return false;
      return true;
    }
    default:
      return false;
  }
}

// Puts an untyped nil and a nil list, map or byte slice in one class, which lets eq() test a
// collection against nil although its contents can't be compared.
bool isNilish(const Value& v) {
  if (v.isNil()) return true;
  switch (v.kind()) {
    case Kind::List:
    case Kind::Map:
    case Kind::Bytes:
      return v.isNilCollection();
    default:
      return false;
  }
}

}  // namespace

bool isTrue(const Value& v) {
  switch (v.kind()) {
    case Kind::Nil:
      return false;
    case Kind::Bool:
      return v.asBool();
    case Kind::Int:
      return v.asInt() != 0;
    case Kind::Uint:
      return v.asUint() != 0;
    case Kind::Float:
      return v.asFloat() != 0;
    case Kind::String:
    case Kind::Bytes:
      return !v.asString().empty();
    case Kind::List:
      return !v.items().empty();
    case Kind::Map:
      return !v.entries().empty();
    // These are true whatever they hold, even a record whose fields are all zero.
    case Kind::Record:
    case Kind::Time:
    case Kind::Func:
      return true;
  }
  return false;
}

// Integer widths must match exactly, with 0 bits for plain int, so an int64 does not fit Int nor
// an int Int64. call() converts such integers after this test fails. index() uses the String case
// for map keys, so a string whose content kind isn't Plain is refused as a key.
bool assignable(const Value& v, ParamType t) {
  switch (t) {
    case ParamType::Any:
      return true;
    case ParamType::Bool:
      return v.kind() == Kind::Bool;
    case ParamType::Int:
      return v.kind() == Kind::Int && v.bits() == 0;
    case ParamType::Int64:
      return v.kind() == Kind::Int && v.bits() == 64;
    case ParamType::Float64:
      return v.kind() == Kind::Float && v.bits() == 64;
    case ParamType::String:
      return v.kind() == Kind::String && v.contentKind() == ContentKind::Plain;
  }
  return false;
}

std::expected<Value, std::string> length(const Value& item) {
  switch (item.kind()) {
    case Kind::Nil:
      return std::unexpected("len of nil pointer");
    case Kind::String:
    case Kind::Bytes:
      // Counts bytes, not characters: "é" in UTF-8 has length 2.
      return Value::integer(static_cast<std::int64_t>(item.asString().size()));
    case Kind::List:
      return Value::integer(static_cast<std::int64_t>(item.items().size()));
    case Kind::Map:
      return Value::integer(static_cast<std::int64_t>(item.entries().size()));
    default:
      return std::unexpected("len of type " + goTypeName(item));
  }
}

// Applies the indexes from left to right, each to the result of the one before, so 1 and 2 mean
// item[1][2]. With no indexes the item comes back unchanged.
std::expected<Value, std::string> index(const Value& item0, std::span<const Value> indexes) {
  if (item0.isNil()) return std::unexpected("index of untyped nil");
  Value item = item0;
  for (const Value& idx : indexes) {
    switch (item.kind()) {
      case Kind::List:
      case Kind::String:
      case Kind::Bytes: {
        bool isList = item.kind() == Kind::List;
        std::size_t len = isList ? item.items().size() : item.asString().size();
        auto x = indexArg(idx, len);
        if (!x) return std::unexpected(x.error());
        // indexArg lets x equal len, where there is no element, so that case must be refused
        // before the lookup.
        if (static_cast<std::size_t>(*x) == len)
          return std::unexpected(item.kind() == Kind::String ? "reflect: string index out of range"
                                                             : "reflect: slice index out of range");
        if (isList) {
          // The element is copied out before item is overwritten, because item holds the list it
          // lives in.
          Value next = item.items()[static_cast<std::size_t>(*x)];
          item = std::move(next);
        } else {
          // Yields one byte as a uint8: "abc" at 1 gives 98. Going through unsigned char keeps
          // bytes from 0x80 up from turning negative.
          item = Value::unsignedInteger(
              static_cast<unsigned char>(item.asString()[static_cast<std::size_t>(*x)]), 8);
        }
        break;
      }
      case Kind::Map: {
        if (idx.isNil()) return std::unexpected("value is nil; should be of type string");
        if (!assignable(idx, ParamType::String))
          return std::unexpected("value has type " + goTypeName(idx) + "; should be string");
        auto it = item.entries().find(idx.asString());
        // A missing key is no error: it gives the element type's zero value, and the next index
        // works on that.
        Value next = it == item.entries().end() ? zeroElement(item) : it->second;
        item = std::move(next);
        break;
      }
      // Reached only when an earlier index produced nil, since a nil item was refused at the
      // start.
      case Kind::Nil:
        return std::unexpected("index of nil pointer");
      default:
        return std::unexpected("can't index item of type " + goTypeName(item));
    }
  }
  return item;
}

std::expected<Value, std::string> slice(const Value& item, std::span<const Value> indexes) {
  if (item.isNil()) return std::unexpected("slice of untyped nil");
  if (indexes.size() > 3)
    return std::unexpected("too many slice indexes: " + std::to_string(indexes.size()));
  std::size_t cap;
  switch (item.kind()) {
    case Kind::String:
      if (indexes.size() == 3) return std::unexpected("cannot 3-index slice a string");
      cap = item.asString().size();
      break;
    case Kind::Bytes:
      cap = item.asString().size();
      break;
    case Kind::List:
      cap = item.items().size();
      break;
    default:
      return std::unexpected("can't slice item of type " + goTypeName(item));
  }
  // Omitted bounds default to the whole item. Each given index is held to 0..cap, which together
  // with the order check below keeps the copied range in bounds: "hello" with 1 and 3 gives b = 1,
  // e = 3 and "el".
  std::int64_t idx[3] = {0, static_cast<std::int64_t>(cap), 0};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    auto x = indexArg(indexes[i], cap);
    if (!x) return std::unexpected(x.error());
    idx[i] = *x;
  }
  if (idx[0] > idx[1])
    return std::unexpected("invalid slice index: " + std::to_string(idx[0]) + " > " +
                           std::to_string(idx[1]));
  // The third index is only checked against the second; it doesn't change the result.
  if (indexes.size() == 3 && idx[1] > idx[2])
    return std::unexpected("invalid slice index: " + std::to_string(idx[1]) + " > " +
                           std::to_string(idx[2]));
  auto b = static_cast<std::size_t>(idx[0]), e = static_cast<std::size_t>(idx[1]);
  switch (item.kind()) {
    case Kind::String:
      return Value::string(item.asString().substr(b, e - b), item.contentKind());
    case Kind::Bytes:
      return Value::bytes(item.asString().substr(b, e - b));
    default: {
      std::vector<Value> part(item.items().begin() + static_cast<std::ptrdiff_t>(b),
                              item.items().begin() + static_cast<std::ptrdiff_t>(e));
      return Value::list(std::move(part), item.typeName());
    }
  }
}

std::expected<Value, std::string> call(const Value& fn, std::span<const Value> args) {
  if (fn.isNil()) return std::unexpected("call of nil");
  if (fn.kind() != Kind::Func) return std::unexpected("non-function of type " + goTypeName(fn));
  const Function& f = fn.asFunc();
  std::size_t numIn = f.params.size();
  // params holds the fixed parameters only, so a variadic function may be called with none for its
  // variadic part.
  if (f.variadic) {
    if (args.size() < numIn)
      return std::unexpected("wrong number of args: got " + std::to_string(args.size()) +
                             " want at least " + std::to_string(numIn));
  } else if (args.size() != numIn) {
    return std::unexpected("wrong number of args: got " + std::to_string(args.size()) + " want " +
                           std::to_string(numIn));
  }
  std::vector<Value> argv;
  argv.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The count check above ensures that variadic is set whenever i reaches numIn.
    ParamType t = i < numIn ? f.params[i] : *f.variadic;
    const Value& a = args[i];
    if (a.isNil()) {
      if (t != ParamType::Any)
        return std::unexpected("arg " + std::to_string(i) + ": value is nil; should be of type " +
                               goTypeName(t));
      argv.push_back(a);
      continue;
    }
    if (assignable(a, t)) {
      argv.push_back(a);
      continue;
    }
    // Integer kinds convert to a declared integer type.
    bool intLike = a.kind() == Kind::Int || a.kind() == Kind::Uint;
    // Only integers of another width or signedness get here, as exact matches were taken above: an
    // int8 5 for an Int64 parameter becomes integer(5, 64). Floats and strings are not converted
    // and end in the error below.
    if (intLike && (t == ParamType::Int || t == ParamType::Int64)) {
      std::int64_t v = a.kind() == Kind::Int ? a.asInt() : static_cast<std::int64_t>(a.asUint());
      argv.push_back(Value::integer(v, t == ParamType::Int ? 0 : 64));
      continue;
    }
    return std::unexpected("arg " + std::to_string(i) + ": value has type " + goTypeName(a) +
                           "; should be " + goTypeName(t));
  }
  // Tested after the arguments, so a wrong argument is reported first.
  if (!f.call) return std::unexpected("call of nil");
  return f.call(argv);
}

// True when a equals at least one of others. The first match ends the search, so 1 against 1 and
// "x" is true, while 1 against "x" and 1 fails on the string.
std::expected<bool, std::string> eq(const Value& a, std::span<const Value> others) {
  if (others.empty()) return std::unexpected("missing argument for comparison");
  BasicKind k1 = basicKind(a);
  for (const Value& b : others) {
    BasicKind k2 = basicKind(b);
    bool truth = false;
    if (k1 != k2) {
      // The sign is tested before the cast, as -1 would otherwise become 2^64-1 and equal that
      // unsigned value.
      if (k1 == BasicKind::Int && k2 == BasicKind::Uint) {
        truth = a.asInt() >= 0 && static_cast<std::uint64_t>(a.asInt()) == b.asUint();
      } else if (k1 == BasicKind::Uint && k2 == BasicKind::Int) {
        truth = b.asInt() >= 0 && a.asUint() == static_cast<std::uint64_t>(b.asInt());
      } else if (!a.isNil() && !b.isNil()) {
        return std::unexpected("incompatible types for comparison");
      }
    } else {
      switch (k1) {
        case BasicKind::Bool:
          truth = a.asBool() == b.asBool();
          break;
        case BasicKind::Float:
          truth = a.asFloat() == b.asFloat();
          break;
        case BasicKind::Int:
          truth = a.asInt() == b.asInt();
          break;
        case BasicKind::String:
          truth = a.asString() == b.asString();
          break;
        case BasicKind::Uint:
          truth = a.asUint() == b.asUint();
          break;
        case BasicKind::Invalid: {
          bool sameKind = a.kind() == b.kind() || a.isNil() || b.isNil();
          if (!sameKind)
            return std::unexpected("non-comparable types " + printV(a) + ": " + goTypeName(a) +
                                   ", " + goTypeName(b) + ": " + printV(b));
          // Nil is settled before comparability: two nil lists are equal, a nil and a non-nil list
          // differ, and only two non-nil lists go on to the error below.
          if (isNilish(a) || isNilish(b)) {
            truth = isNilish(a) == isNilish(b);
          } else {
            // Testing b is enough. If only a holds a list field, the kinds of that field differ
            // and deepEqual gives false.
            if (!comparable(b))
              return std::unexpected("non-comparable type " + printV(b) + ": " + goTypeName(b));
            truth = deepEqual(a, b);
          }
          break;
        }
      }
    }
    if (truth) return true;
  }
  return false;
}

std::expected<bool, std::string> lt(const Value& a, const Value& b) {
  BasicKind k1 = basicKind(a);
  if (k1 == BasicKind::Invalid) return std::unexpected("invalid type for comparison");
  BasicKind k2 = basicKind(b);
  if (k2 == BasicKind::Invalid) return std::unexpected("invalid type for comparison");
  if (k1 != k2) {
    // A negative number is below every unsigned one, so the sign decides before any cast: -1 < 0
    // holds. The mirrored case below is false for a negative b.
    if (k1 == BasicKind::Int && k2 == BasicKind::Uint)
      return a.asInt() < 0 || static_cast<std::uint64_t>(a.asInt()) < b.asUint();
    if (k1 == BasicKind::Uint && k2 == BasicKind::Int)
      return b.asInt() >= 0 && a.asUint() < static_cast<std::uint64_t>(b.asInt());
    return std::unexpected("incompatible types for comparison");
  }
  switch (k1) {
    case BasicKind::Bool:
      // Bools can be tested for equality by eq() but have no order.
      return std::unexpected("invalid type for comparison");
    case BasicKind::Float:
      return a.asFloat() < b.asFloat();
    case BasicKind::Int:
      return a.asInt() < b.asInt();
    case BasicKind::String:
      return a.asString() < b.asString();
    case BasicKind::Uint:
      return a.asUint() < b.asUint();
    case BasicKind::Invalid:
      break;
  }
  return std::unexpected("invalid type for comparison");
}

std::expected<bool, std::string> le(const Value& a, const Value& b) {
  auto r = lt(a, b);
  // An error and a true result are both returned as they are; only false goes on to eq(). With a
  // NaN both tests are false, so the result is false too.
  if (!r || *r) return r;
  Value one[1] = {b};
  return eq(a, one);
}

}  // namespace tmpl::builtin
