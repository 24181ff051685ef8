// Runs the reference table in fixtures/cases.json: each case is a set of template files,
// typed data and Go's output or error for them (or our own, where we knowingly differ).
#include <gtest/gtest.h>

#include <boost/json/src.hpp>
#include <fstream>
#include <sstream>

#include "tmpl/template.hpp"

namespace {

using tmpl::Value;

// One row of the table. At least one of out and err must be set, or the test fails for want of an
// expectation.
struct Case {
  std::string name;
  std::vector<std::pair<std::string, std::string>> files;
  // The name the Template is constructed with; when the row gives none, it is the name of the
  // first file.
  std::string principal;
  // The template to run by name; empty runs the principal one through execute.
  std::string exec;
  boost::json::value data;
  bool hasData = false;
  std::optional<std::string> out;
  std::optional<std::string> err;
};

// The functions the case templates may call. Each entry holds the fixed parameter types, the type
// of further variadic arguments (nullopt for none) and the body. The bodies index their arguments
// without checking the count or kind, so the declared types must agree with what each body reads.
tmpl::FuncMap testFuncs() {
  using tmpl::ParamType;
  tmpl::FuncMap fm;
  fm["add"] = {
      {ParamType::Int, ParamType::Int}, std::nullopt, [](std::span<const Value> a) {
        return std::expected<Value, std::string>(Value::integer(a[0].asInt() + a[1].asInt()));
      }};
  fm["half"] = {{ParamType::Float64}, std::nullopt, [](std::span<const Value> a) {
                  return std::expected<Value, std::string>(Value::float64(a[0].asFloat() / 2));
                }};
  fm["upper"] = {{ParamType::String}, std::nullopt, [](std::span<const Value> a) {
                   std::string s = a[0].asString();
                   // Changes ASCII letters only; bytes of multi-byte UTF-8 characters lie outside
                   // a to z and stay as they are.
                   for (char& c : s)
                     if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                   return std::expected<Value, std::string>(Value::string(s));
                 }};
  // Takes nothing and returns an error, for cases about a function that fails during execution.
  fm["fail"] = {{}, std::nullopt, [](std::span<const Value>) {
                  return std::expected<Value, std::string>(std::unexpected("boom"));
                }};
  // The first argument is the separator and the variadic rest are the parts: "-", "a", "b" gives
  // "a-b". With the separator alone the loop does not run and the result is empty.
  fm["join"] = {{ParamType::String}, ParamType::String, [](std::span<const Value> a) {
                  std::string s;
                  for (std::size_t i = 1; i < a.size(); ++i) {
                    if (i > 1) s += a[0].asString();
                    s += a[i].asString();
                  }
                  return std::expected<Value, std::string>(Value::string(s));
                }};
  // Returns the same text tagged as JS content instead of a plain string, so a case can get typed
  // content out of a function call.
  fm["trustedJS"] = {{ParamType::String}, std::nullopt, [](std::span<const Value> a) {
                       return std::expected<Value, std::string>(
                           Value::string(a[0].asString(), tmpl::ContentKind::JS));
                     }};
  // Doubles its argument and returns it with 64 bits, so the result is an int64 and not a plain
  // int.
  fm["i64"] = {{ParamType::Int64}, std::nullopt, [](std::span<const Value> a) {
                 return std::expected<Value, std::string>(Value::integer(a[0].asInt() * 2, 64));
               }};
  fm["flag"] = {
      {ParamType::Bool}, std::nullopt, [](std::span<const Value> a) {
        return std::expected<Value, std::string>(Value::string(a[0].asBool() ? "on" : "off"));
      }};
  return fm;
}

// Go's name for a value's type, used to spell out the struct type of a "$record". A width of 0
// bits stands for plain int or uint; 8 bits gives "int8". Kinds outside the listed cases supply
// their own type name.
std::string typeNameOf(const Value& v) {
  switch (v.kind()) {
    case tmpl::Kind::Nil:
      return "interface {}";
    case tmpl::Kind::Bool:
      return "bool";
    case tmpl::Kind::Int:
      return v.bits() == 0 ? "int" : "int" + std::to_string(v.bits());
    case tmpl::Kind::Uint:
      return v.bits() == 0 ? "uint" : "uint" + std::to_string(v.bits());
    case tmpl::Kind::Float:
      return v.bits() == 32 ? "float32" : "float64";
    case tmpl::Kind::String:
      return "string";
    case tmpl::Kind::Bytes:
      return "[]uint8";
    case tmpl::Kind::Time:
      return "time.Time";
    default:
      return v.typeName();
  }
}

Value toValue(const boost::json::value& j);

// Builds the values plain JSON cannot express, from an object with a single "$" key: k is that key
// and x its value. An unknown key fails the running test and yields a nil value. A payload of the
// wrong JSON kind makes the as_ calls throw.
Value special(std::string_view k, const boost::json::value& x) {
  auto str = [&] { return std::string(x.as_string()); };
  // The JSON parser stores an integer as int64 when it fits and as uint64 only above that range,
  // so both integer helpers accept either kind.
  auto i64 = [&] { return x.is_int64() ? x.as_int64() : static_cast<std::int64_t>(x.as_uint64()); };
  auto u64 = [&] {
    return x.is_uint64() ? x.as_uint64() : static_cast<std::uint64_t>(x.as_int64());
  };
  // A whole number such as 2 is parsed as an integer, not a double, hence the fallback.
  auto f64 = [&] { return x.is_double() ? x.as_double() : static_cast<double>(i64()); };
  using tmpl::ContentKind;
  if (k == "$html") return Value::string(str(), ContentKind::HTML);
  if (k == "$attr") return Value::string(str(), ContentKind::HTMLAttr);
  if (k == "$js") return Value::string(str(), ContentKind::JS);
  if (k == "$jsstr") return Value::string(str(), ContentKind::JSStr);
  if (k == "$css") return Value::string(str(), ContentKind::CSS);
  if (k == "$url") return Value::string(str(), ContentKind::URL);
  if (k == "$srcset") return Value::string(str(), ContentKind::Srcset);
  if (k == "$int8") return Value::integer(i64(), 8);
  if (k == "$int16") return Value::integer(i64(), 16);
  if (k == "$int32") return Value::integer(i64(), 32);
  if (k == "$int64") return Value::integer(i64(), 64);
  if (k == "$uint") return Value::unsignedInteger(u64(), 0);
  if (k == "$uint8") return Value::unsignedInteger(u64(), 8);
  if (k == "$uint64") return Value::unsignedInteger(u64(), 64);
  if (k == "$float32") return Value::float32(static_cast<float>(f64()));
  if (k == "$float64") return Value::float64(f64());
  if (k == "$bytes") return Value::bytes(str());
  // nullopt makes nil bytes, which differ from the empty bytes that "$bytes" with "" gives.
  if (k == "$nilbytes") return Value::bytes(std::nullopt);
  if (k == "$nillist") return Value::nilList();
  if (k == "$nilmap") return Value::nilMap();
  if (k == "$func") {
    // Built on first use and kept; at() throws for a name that testFuncs does not define.
    static const tmpl::FuncMap fm = testFuncs();
    return Value::func(fm.at(str()));
  }
  // The payload is an array in fixed order: Unix seconds, nanoseconds, zone offset in seconds,
  // zone name.
  if (k == "$time") {
    const auto& a = x.as_array();
    tmpl::Time t;
    t.unixSeconds = a[0].as_int64();
    t.nanos = static_cast<std::int32_t>(a[1].as_int64());
    t.offsetSeconds = static_cast<std::int32_t>(a[2].as_int64());
    t.zoneName = std::string(a[3].as_string());
    return Value::time(t);
  }
  // The payload is an array of [name, value] pairs rather than an object, because the fields must
  // keep their order. The type text grows alongside: A holding 1 and B holding "x" give "struct {
  // A int; B string }".
  if (k == "$record") {
    std::vector<tmpl::Field> fields;
    std::string type = "struct {";
    for (const auto& f : x.as_array()) {
      const auto& p = f.as_array();
      Value v = toValue(p[1]);
      // Must come before the push_back: fields is still empty for the first field, which is how
      // that one avoids the "; " separator.
      type += (fields.empty() ? " " : "; ") + std::string(p[0].as_string()) + " " + typeNameOf(v);
      fields.push_back({std::string(p[0].as_string()), "", v});
    }
    type += " }";
    return Value::record(type, std::move(fields));
  }
  ADD_FAILURE() << "unknown special " << k;
  return Value();
}

// Converts case data recursively; special calls back here for the fields of a record.
Value toValue(const boost::json::value& j) {
  switch (j.kind()) {
    case boost::json::kind::null:
      return Value();
    case boost::json::kind::bool_:
      return Value::boolean(j.as_bool());
    case boost::json::kind::int64:
      return Value::integer(j.as_int64());
    case boost::json::kind::uint64:
      return Value::integer(static_cast<std::int64_t>(j.as_uint64()));
    case boost::json::kind::double_:
      return Value::float64(j.as_double());
    case boost::json::kind::string:
      return Value::string(std::string(j.as_string()));
    case boost::json::kind::array: {
      std::vector<Value> items;
      for (const auto& e : j.as_array()) items.push_back(toValue(e));
      return Value::list(std::move(items));
    }
    case boost::json::kind::object: {
      const auto& o = j.as_object();
      // Only an object with exactly one key is taken as special; with two or more keys it is a
      // plain map, even if they start with "$".
      if (o.size() == 1 && o.begin()->key().starts_with("$"))
        return special(o.begin()->key(), o.begin()->value());
      std::map<std::string, Value> m;
      for (const auto& [k, v] : o) m[std::string(k)] = toValue(v);
      return Value::map(std::move(m));
    }
  }
  return Value();
}

std::vector<Case> loadCases() {
  std::ifstream in(std::string(PORTAL_SOURCE_DIR) + "/tests/tmpl/fixtures/cases.json");
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<Case> cases;
  boost::system::error_code ec;
  auto root = boost::json::parse(ss.str(), ec);
  if (ec) return cases;
  for (const auto& jv : root.as_array()) {
    const auto& o = jv.as_object();
    Case c;
    c.name = std::string(o.at("name").as_string());
    for (const auto& f : o.at("files").as_array())
      c.files.emplace_back(std::string(f.as_array()[0].as_string()),
                           std::string(f.as_array()[1].as_string()));
    c.principal =
        o.contains("principal") ? std::string(o.at("principal").as_string()) : c.files[0].first;
    if (o.contains("exec")) c.exec = std::string(o.at("exec").as_string());
    if (o.contains("data")) {
      c.data = o.at("data");
      c.hasData = true;
    }
    if (o.contains("out")) c.out = std::string(o.at("out").as_string());
    if (o.contains("err")) c.err = std::string(o.at("err").as_string());
    cases.push_back(std::move(c));
  }
  return cases;
}

// Loads the table once, on the first call. Test registration asks for the size and the tests then
// index the same vector, so the indices stay valid.
const std::vector<Case>& allCases() {
  static const std::vector<Case> cases = loadCases();
  return cases;
}

// Runs one case: the output, or "ERROR: " and the message.
std::string runCase(const Case& c) {
  tmpl::Template t(c.principal);
  // The functions are registered before any file is parsed, the order Go's templates require too.
  t.funcs(testFuncs());
  for (const auto& [name, text] : c.files) {
    auto r = t.parse(name, text);
    if (!r) return "ERROR: " + r.error();
  }
  Value data = c.hasData ? toValue(c.data) : Value();
  std::string out;
  auto r = c.exec.empty() ? t.execute(out, data) : t.executeTemplate(out, c.exec, data);
  if (!r) return "ERROR: " + r.error();
  return out;
}

class Fixture : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Fixture, MatchesReference) {
  const Case& c = allCases()[GetParam()];
  // The message shows what the engine produces now, which helps when a new row is being written.
  ASSERT_TRUE(c.out || c.err) << c.name << " has no expectation; we give: " << runCase(c);
  // When a row has both, out wins and err is not looked at.
  std::string want = c.out ? *c.out : "ERROR: " + *c.err;
  EXPECT_EQ(runCase(c), want) << "case " << c.name;
}

// GoogleTest allows only letters, digits and underscores in these names and requires them to be
// unique. "a-b" and "a b" would both become "a_b" and clash, so case names must differ in more
// than punctuation.
std::string caseName(const ::testing::TestParamInfo<std::size_t>& info) {
  std::string n = allCases()[info.param].name;
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

INSTANTIATE_TEST_SUITE_P(Cases, Fixture, ::testing::Range<std::size_t>(0, allCases().size()),
                         caseName);

// An empty or truncated table would otherwise just generate fewer Fixture tests and go unnoticed.
TEST(FixtureTable, IsLoaded) {
  EXPECT_GT(allCases().size(), 100u);
}

}  // namespace
