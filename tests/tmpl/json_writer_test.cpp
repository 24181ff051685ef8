// The JSON writer in both layouts, and Go's error texts for what JSON cannot hold
// (they reach pages inside script comments).
#include "tmpl/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using tmpl::Field;
using tmpl::Value;

// Each field shows one rule of the format: an empty list is [] while a nil one is null, map keys
// come out sorted although b is written first, and bytes become base64 ("hi" is "aGk="). The
// second member of Field, when not empty, replaces the key, so Bytes appears as "B".
Value sample() {
  return Value::record(
      "main.R",
      {
          Field{"A", "", Value::list({Value::integer(1), Value::integer(2)}, "[]int")},
          Field{"M", "", Value::map({{"b", Value::float64(1.5)}, {"a", Value::string("<&>")}})},
          Field{"E", "", Value::list({}, "[]int")},
          Field{"N", "", Value::nilList("[]int")},
          Field{"Bytes", "B", Value::bytes("hi")},
      });
}

// Checks that indentation leaves the values and escapes alone and that an empty list stays on one
// line.
TEST(JSONWriter, CompactAndIndentedLayouts) {
  // What Go's json.Marshal and json.MarshalIndent(v, "", "\t") write for the same value.
  EXPECT_EQ(tmpl::encodeJSON(sample()).value_or("<failed>"),
            R"({"A":[1,2],"M":{"a":"\u003c\u0026\u003e","b":1.5},"E":[],"N":null,"B":"aGk="})");
  EXPECT_EQ(
      tmpl::encodeJSON(sample(), {.indent = true, .prefix = "", .indentUnit = "\t"})
          .value_or("<failed>"),
      "{\n\t\"A\": [\n\t\t1,\n\t\t2\n\t],\n\t\"M\": {\n\t\t\"a\": \"\\u003c\\u0026\\u003e\",\n"
      "\t\t\"b\": 1.5\n\t},\n\t\"E\": [],\n\t\"N\": null,\n\t\"B\": \"aGk=\"\n}");
}

TEST(JSONWriter, GoErrorTextsForWhatJSONCannotHold) {
  tmpl::Time year10000;
  // One second after 9999-12-31T23:59:59Z, the first instant of year 10000.
  year10000.unixSeconds = 253402300800;
  const std::string yearError =
      "json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
      "range [0,9999]";
  struct Case {
    Value v;
    std::string error;
  };
  const Case cases[] = {
      {Value::float64(std::nan("")), "json: unsupported value: NaN"},
      {Value::float32(INFINITY), "json: unsupported value: +Inf"},
      {Value::float64(-INFINITY), "json: unsupported value: -Inf"},
      {Value::func({{tmpl::ParamType::String}, std::nullopt, {}}),
       "json: unsupported type: func(string) (interface {}, error)"},
      {Value::time(year10000), yearError},
      // Inside other values the first failure is the error, whatever the layout.
      {Value::map({{"a", Value::integer(1)}, {"t", Value::time(year10000)}}), yearError},
      {Value::list({Value::float64(1), Value::float64(std::nan(""))}),
       "json: unsupported value: NaN"},
  };
  // Both layouts must give the same error text, untouched by prefix or indent.
  for (const auto& c : cases) {
    auto compact = tmpl::encodeJSON(c.v);
    // Has to stop the test here: calling error() on a result that holds a value is undefined. The
    // dereference in the message is evaluated only when there is a value.
    ASSERT_FALSE(compact) << *compact;
    EXPECT_EQ(compact.error(), c.error);
    auto indented = tmpl::encodeJSON(c.v, {.indent = true, .prefix = " ", .indentUnit = " "});
    ASSERT_FALSE(indented) << *indented;
    EXPECT_EQ(indented.error(), c.error);
  }
}

}  // namespace
