// index of a map gives the element type's zero value for a missing key, as Go's does.
#include "tmpl/builtins.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tmpl/template.hpp"

namespace {

using tmpl::Value;

std::string exec(std::string_view text, const Value& data) {
  tmpl::Template t("t");
  if (auto r = t.parse("t", text); !r) return "PARSE: " + r.error();
  std::string out;
  if (auto r = t.execute(out, data); !r) return "EXEC: " + r.error();
  return out;
}

// A page record whose PageItems.Portal is a map[string]string (or a nil one).
Value page(Value portal) {
  Value items = Value::record(
      "Items",
      {tmpl::Field{"Portal", "", std::move(portal)},
       tmpl::Field{"Counts", "", Value::map({{"a", Value::integer(2)}}, "map[string]int")}});
  return Value::record("Page", {tmpl::Field{"PageItems", "", std::move(items)}});
}

TEST(BuiltinIndex, MissingKeyOfATypedMapIsTheElementZero) {
  const Value filled = page(Value::map({{"name", Value::string("North")}}, "map[string]string"));
  const Value nilMap = page(Value::nilMap("map[string]string"));
  struct Case {
    const char* text;
    const char* out;
  } cases[] = {
      {R"({{if eq (index .PageItems.Portal "x") ""}}empty{{else}}set{{end}})", "empty"},
      {R"({{len (index .PageItems.Portal "x")}})", "0"},
      {R"([{{index .PageItems.Portal "x"}}])", "[]"},
      {R"({{printf "%q" (index .PageItems.Portal "x")}})", "&#34;&#34;"},
      {R"({{index .PageItems.Counts "zz"}} {{index .PageItems.Counts "a"}})", "0 2"},
      {R"({{printf "%T" (index .PageItems.Counts "zz")}})", "int"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec(c.text, filled), c.out) << c.text;
    EXPECT_EQ(exec(c.text, nilMap), c.out) << "nil map: " << c.text;
  }
  // A present key is its value.
  EXPECT_EQ(exec(R"({{index .PageItems.Portal "name"}} {{len (index .PageItems.Portal "name")}})",
                 filled),
            "North 5");
}

}  // namespace
