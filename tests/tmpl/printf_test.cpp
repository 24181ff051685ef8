// Go's fmt printing: every row's expected text was produced by Go's own fmt (Sprintf,
// Sprint, Sprintln) on the same arguments.
#include "tmpl/printf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using tmpl::Value;

// The short helpers from here on keep the table rows readable. This one makes Go's plain int, as
// the mismatch texts show: "%s" with 1 must print "%!s(int=1)".
Value I(std::int64_t v) {
  return Value::integer(v);
}
// The second argument is the width in bits. It shows in type names, so "%T" prints int8, while
// "%d" of -128 prints the same digits as any other integer.
Value I8(std::int64_t v) {
  return Value::integer(v, 8);
}
// With "%v" the width leaves no trace: -3 prints as "-3", just like an int.
Value I32(std::int64_t v) {
  return Value::integer(v, 32);
}
// The table writes the smallest value as -9223372036854775807LL - 1, because the literal
// 9223372036854775808 does not fit a signed 64-bit type before the minus is applied.
Value I64(std::int64_t v) {
  return Value::integer(v, 64);
}
// Signedness matters for "%#v": unsigned 10 prints in hexadecimal as 0xa, while the signed -10
// stays decimal.
Value U(std::uint64_t v) {
  return Value::unsignedInteger(v);
}
// Used at the top of its range, where 255 must not come out as -1, and for the type name in
// "%!e(uint8=4)".
Value U8(std::uint64_t v) {
  return Value::unsignedInteger(v, 8);
}
Value U16(std::uint64_t v) {
  return Value::unsignedInteger(v, 16);
}
// Appears only in the "%T" row, where the expected name is uint32.
Value U32(std::uint64_t v) {
  return Value::unsignedInteger(v, 32);
}
// The parameter is unsigned so that 18446744073709551615, which no signed 64-bit type can hold,
// gets through whole.
Value U64(std::uint64_t v) {
  return Value::unsignedInteger(v, 64);
}
Value F32(float v) {
  return Value::float32(v);
}
// With "%v" the table pins both switches to exponent form: 100000 stays plain but 1e6 becomes
// 1e+06, and 0.0001 stays plain but 0.00001 becomes 1e-05. Negative zero keeps its sign as "-0".
// With a fixed precision the exact binary value is rounded, so 2.675, stored slightly below that,
// gives 2.67, and the exact tie 2.5 gives 2 with "%.0f".
Value F64(double v) {
  return Value::float64(v);
}
// The bytes need not be valid UTF-8; "%q" prints a stray byte 0xFF as \xff. Precision counts
// characters and not bytes: "%.2s" of "héllo" keeps the two-byte é and yields three bytes.
Value S(std::string s) {
  return Value::string(std::move(s));
}
// A string with a content kind. The kind changes the type name, template.JS for "%T", but not the
// printed text: HTML "<b>" comes out of "%s" unescaped.
Value Sk(std::string s, tmpl::ContentKind k) {
  return Value::string(std::move(s), k);
}
// Widths apply to booleans as well, so "%5t" gives " true"; a number verb yields "%!d(bool=true)".
Value B(bool b) {
  return Value::boolean(b);
}
// Nil has no type to name, so a wrong verb prints "%!d(<nil>)" with no type and equals sign. On
// its own "%#v" gives <nil>, but inside a record or list it gives interface {}(nil).
Value N() {
  return Value::nil();
}
// The verb decides how bytes look: "%s" prints "hi" as text, "%d" and "%v" print [104 105]. The
// "%#v" name depends on the place: []byte on its own, []uint8 as a record's field.
Value Bt(std::string s) {
  return Value::bytes(std::move(s));
}
// Nil bytes print like empty ones with "%v" and "%s"; "%#v" tells them apart as []byte(nil).
Value BtNil() {
  return Value::bytes(std::nullopt);
}
// Takes the type first, the reverse of Value::list, so a row reads like a Go literal. The type
// text is needed because "%#v" prints it before the braces, as in []string{"a", "b"}. Verbs and
// widths go to each element: "%6v" of 1 and 22 pads both numbers inside the brackets.
Value L(std::string type, std::vector<Value> items) {
  return Value::list(std::move(items), std::move(type));
}
// Prints as [] with "%v" but as []string(nil) with "%#v", so the type has to be given even though
// there are no elements.
Value LNil(std::string type) {
  return Value::nilList(std::move(type));
}
// Entries live in a std::map and print in key order. Rows list b before a on purpose, and still
// expect map[a:1 b:2].
Value M(std::string type, std::map<std::string, Value> entries) {
  return Value::map(std::move(entries), std::move(type));
}
// As with lists, "%v" shows map[] and only "%#v" shows that the map is nil.
Value MNil(std::string type) {
  return Value::nilMap(std::move(type));
}
// Fields come as a vector of pairs because records print in declaration order: Name then Age gives
// {Ann 41}, while a std::map would put Age first. "%+v" adds the field names, and "%#v" adds the
// type name as well.
Value R(std::string type, std::vector<std::pair<std::string, Value>> fields) {
  std::vector<tmpl::Field> fs;
  for (auto& [name, v] : fields) fs.push_back({name, "", v});
  return Value::record(std::move(type), std::move(fs));
}
// The seconds count from the Unix epoch in UTC; the offset only shifts what is shown. 1551985509
// with -18000 prints 14:05:09 -0500, the same clock reading as 1551967509 at offset 0. The zone
// name is printed as given and not derived from the offset. The braces fill the members of Time by
// position, so their order matters here.
Value T(std::int64_t unix, std::int32_t nanos, std::int32_t offset, std::string zone) {
  return Value::time(tmpl::Time{unix, nanos, offset, std::move(zone)});
}

// One call and its expected text. Rows are filled by position, so the order of these members must
// match the table.
struct Case {
  char mode;  // 'f' Sprintf, 's' Sprint, 'l' Sprintln
  // Left empty in the 's' and 'l' rows, which take no format.
  std::string format;
  // Includes the numbers that a "*" consumes: "%*d" with 5 and 1 prints 1 in a width of five, and
  // a width of -5 pads on the right instead.
  std::vector<Value> args;
  // Non-ASCII output is written as octal escapes of the UTF-8 bytes. An octal escape ends after
  // three digits, while a hexadecimal one would swallow any hex digits that follow it.
  std::string want;
};

// The rows are grouped by kind of value, with misuse near the end. Misuse is part of the output: a
// missing argument prints "%!d(MISSING)", spare ones are appended as "%!(EXTRA string=x, <nil>)".
// An explicit index also moves the position, so "%[1]d %d %d" with 1 and 2 prints 1, 2 and then
// MISSING.
const std::vector<Case>& goCases() {
  // Flags can cancel each other. A precision on an integer turns off zero padding, so "%08.3d" of
  // 7 is five spaces and 007, and a minus does too, so "%-05d" of 3 is padded with spaces on the
  // right. In "%#08x" of 255 the 0x comes on top of the eight digits.
  static const std::vector<Case> cases = {
      // integers
      {'f', "%d", {I(42)}, "42"},
      {'f',
       "%d|%d|%d|%d",
       {I(-7), I8(-128), U8(255), U64(18446744073709551615ull)},
       "-7|-128|255|18446744073709551615"},
      {'f',
       "%5d|%-5d|%05d|%+d|% d|%+05d|% 05d",
       {I(42), I(42), I(-42), I(42), I(42), I(42), I(42)},
       "   42|42   |-0042|+42| 42|+0042| 0042"},
      {'f',
       "%.3d|%8.3d|%08.3d|%.0d|%5.0d|",
       {I(7), I(-7), I(7), I(0), I(0)},
       "007|    -007|     007||     |"},
      {'f',
       "%x|%X|%#x|%#X|%o|%#o|%O|%b|%#b",
       {I(255), I(255), I(255), I(255), I(8), I(8), I(8), I(5), I(5)},
       "ff|FF|0xff|0XFF|10|010|0o10|101|0b101"},
      {'f',
       "%x|%#08x|%08x|%-8x|",
       {I(-255), I(255), I(-255), I(255)},
       "-ff|0x000000ff|-00000ff|ff      |"},
      {'f',
       "%c|%c|%c|%q|%q|%+q|%U|%#U|%U",
       {I(65), I(0x4e16), I(-1), I(97), I(10), I(0x4e16), I(0x1F600), I(0x4e16), I(-1)},
       "A|\344\270\226|\357\277\275|'a'|'\\n'|'\\u4e16'|U+1F600|U+4E16 "
       "'\344\270\226'|U+FFFFFFFFFFFFFFFF"},
      {'f', "%v|%v|%#v|%#v|%+v", {I32(-3), U16(9), U(10), I(-10), I(5)}, "-3|9|0xa|-10|5"},
      {'f', "%d", {I64(-9223372036854775807LL - 1)}, "-9223372036854775808"},
      {'f',
       "%s|%f|%t|%e",
       {I(1), I(2), I(3), U8(4)},
       "%!s(int=1)|%!f(int=2)|%!t(int=3)|%!e(uint8=4)"},
      // floats
      {'f',
       "%v|%v|%v|%v|%v",
       {F64(1.5), F64(1), F64(0.1), F32(0.1f), F32(0.44f)},
       "1.5|1|0.1|0.1|0.44"},
      {'f',
       "%v|%v|%v|%v|%v|%v",
       {F64(1e6), F64(123456789), F64(1e20), F64(1e21), F64(0.0001), F64(0.00001)},
       "1e+06|1.23456789e+08|1e+20|1e+21|0.0001|1e-05"},
      {'f',
       "%v|%v|%v|%v",
       {F64(100000), F64(-0.0), F64(5e-324), F64(1.7976931348623157e308)},
       "100000|-0|5e-324|1.7976931348623157e+308"},
      {'f',
       "%v|%v|%v|%v",
       {F32(16777216.0f), F32(3.4028235e38f), F32(1e-45f), F32(1.0f / 3)},
       "1.6777216e+07|3.4028235e+38|1e-45|0.33333334"},
      {'f',
       "%f|%.2f|%8.3f|%-8.2f|%08.2f|%+.1f|% .1f",
       {F64(3.14159), F64(2.675), F64(-1.5), F64(1.5), F64(-1.5), F64(2.25), F64(2.25)},
       "3.141590|2.67|  -1.500|1.50    |-0001.50|+2.2| 2.2"},
      {'f',
       "%.0f|%.0f|%.0f|%.1f|%.2f|%f",
       {F64(0.5), F64(1.5), F64(2.5), F64(0.25), F64(1.005), F64(1e21)},
       "0|2|2|0.2|1.00|1000000000000000000000.000000"},
      {'f',
       "%e|%E|%.2e|%.0e|%e|%e",
       {F64(123456.789), F64(0.000123), F64(1.0), F64(15), F64(0), F64(1e-300)},
       "1.234568e+05|1.230000E-04|1.00e+00|2e+01|0.000000e+00|1.000000e-300"},
      {'f',
       "%g|%G|%.3g|%.3g|%.10g|%g|%.1g|%g",
       {F64(1e-5), F64(1e-7), F64(100), F64(1234.5678), F64(1.0 / 3), F64(1e100), F64(0.15),
        F64(0.0001234)},
       "1e-05|1E-07|100|1.23e+03|0.3333333333|1e+100|0.1|0.0001234"},
      {'f',
       "%#g|%#.3g|%#v|%#f|%#.0f|%#e|%#.0e",
       {F64(1), F64(1), F64(1), F64(1), F64(1), F64(1), F64(1)},
       "1.00000|1.00|1|1.000000|1.|1.000000e+00|1.e+00"},
      {'f',
       "%v|%v|%v|%5v|%05v|%+v|% v|%-6v|",
       {F64(std::nan("")), F64(INFINITY), F64(-INFINITY), F64(INFINITY), F64(-INFINITY),
        F64(std::nan("")), F64(std::nan("")), F64(std::nan(""))},
       "NaN|+Inf|-Inf| +Inf| -Inf|NaN| NaN|NaN   |"},
      {'f',
       "%f|%.3f|%e|%g|%v",
       {F32(0.44f), F32(0.44f), F32(0.44f), F32(0.44f), F32(1e21f)},
       "0.440000|0.440|4.400000e-01|0.44|1e+21"},
      {'f',
       "%x|%X|%.2x|%b|%x|%b|%#x",
       {F64(1.5), F64(-0.1), F64(1.0 / 3), F64(1), F32(0.44f), F32(1), F64(1)},
       "0x1.8p+00|-0X1.999999999999AP-04|0x1.55p-02|4503599627370496p-52|0x1.c28f5cp-02|8388608p-"
       "23|0x1.0000p+00"},
      {'f',
       "%d|%s|%q|%c",
       {F64(1.5), F32(2), F64(3), F64(4)},
       "%!d(float64=1.5)|%!s(float32=2)|%!q(float64=3)|%!c(float64=4)"},
      {'f',
       "%10.4v|%-10v|%010v|%+010.2f",
       {F64(3.14159265), F64(2.5), F64(-2.5), F64(3.14159)},
       "     3.142|2.5       |-0000002.5|+000003.14"},
      // strings and bytes
      {'f',
       "%s|%v|%q|%x|%X|% x|%#x|%# X",
       {S("hi"), S("hi"), S("hi"), S("hi"), S("hi"), S("hi"), S("hi"), S("hi")},
       "hi|hi|\"hi\"|6869|6869|68 69|0x6869|0X68 0X69"},
      {'f',
       "%5s|%-5s|%.1s|%5.1s|%05s|%.2s",
       {S("abc"), S("abc"), S("abc"), S("abc"), S("abc"), S("héllo")},
       "  abc|abc  |a|    a|00abc|h\303\251"},
      {'f',
       "%q|%+q|%#q|%#q|%q|%q",
       {S("a\"b\\\n"), S("héllo"), S("back`q"), S("plain"), S("\x01\x7f\xff"), S("\u00a0\u2028")},
       "\"a\\\"b\\\\\\n\"|\"h\\u00e9llo\"|\"back`q\"|`plain`|\"\\x01\\x7f\\xff\"|"
       "\"\\u00a0\\u2028\""},
      {'f',
       "%v|%#v|%x|%.1x|%8x|%-8x|",
       {S(""), S(""), S(""), S("abc"), S("ab"), S("ab")},
       "|\"\"||61|    6162|6162    |"},
      {'f', "%d|%t|%e", {S("hi"), S("hi"), S("")}, "%!d(string=hi)|%!t(string=hi)|%!e(string=)"},
      {'f',
       "%s|%v|%d|%x|%q|%#v|%o",
       {Bt("hi"), Bt("hi"), Bt("hi"), Bt("hi"), Bt("hi"), Bt("hi"), Bt("hi")},
       "hi|[104 105]|[104 105]|6869|\"hi\"|[]byte{0x68, 0x69}|[150 151]"},
      {'f', "%v|%#v|%s|%T", {BtNil(), BtNil(), BtNil(), Bt("")}, "[]|[]byte(nil)||[]uint8"},
      {'f',
       "%s|%v|%T",
       {Sk("<b>", tmpl::ContentKind::HTML), Sk("x", tmpl::ContentKind::JS),
        Sk("x", tmpl::ContentKind::JS)},
       "<b>|x|template.JS"},
      // bools, nil, types
      {'f',
       "%t|%v|%5t|%-6v|%d",
       {B(true), B(false), B(true), B(false), B(true)},
       "true|false| true|false |%!d(bool=true)"},
      {'f',
       "%v|%d|%s|%T|%5v|%#v",
       {N(), N(), N(), N(), N(), N()},
       "<nil>|%!d(<nil>)|%!s(<nil>)|<nil>|<nil>|<nil>"},
      {'f',
       "%T|%T|%T|%T|%T|%T|%T|%T",
       {I(1), I8(1), U32(1), F32(1), F64(1), S(""), B(true), I64(1)},
       "int|int8|uint32|float32|float64|string|bool|int64"},
      // records, lists, maps
      {'f',
       "%v|%+v|%#v|%T",
       {R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
       "{Ann 41}|{Name:Ann Age:41}|main.Person{Name:\"Ann\", Age:41}|main.Person"},
      {'f',
       "%s|%d|%x|%q",
       {R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}}),
        R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
       "{Ann %!s(int=41)}|{%!d(string=Ann) 41}|{416e6e 29}|{\"Ann\" ')'}"},
      {'f',
       "%v",
       {R("main.Outer",
          {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
           {"Any", N()},
           {"M", M("map[string]int", {{"b", I(2)}, {"a", I(1)}})},
           {"B", Bt("hi")},
           {"In",
            L("[]main.Inner",
              {R("main.Inner", {{"X", F32(0.44f)}, {"Tags", L("[]string", {S("x"), S("y")})}}),
               R("main.Inner", {{"X", F32(1)}, {"Tags", LNil("[]string")}})})}})},
       "{{Ann 41} <nil> map[a:1 b:2] [104 105] [{0.44 [x y]} {1 []}]}"},
      {'f',
       "%+v",
       {R("main.Outer",
          {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
           {"Any", N()},
           {"M", M("map[string]int", {{"b", I(2)}, {"a", I(1)}})},
           {"B", Bt("hi")},
           {"In",
            L("[]main.Inner",
              {R("main.Inner", {{"X", F32(0.44f)}, {"Tags", L("[]string", {S("x"), S("y")})}}),
               R("main.Inner", {{"X", F32(1)}, {"Tags", LNil("[]string")}})})}})},
       "{P:{Name:Ann Age:41} Any:<nil> M:map[a:1 b:2] B:[104 105] In:[{X:0.44 Tags:[x y]} {X:1 "
       "Tags:[]}]}"},
      {'f',
       "%#v",
       {R("main.Outer",
          {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
           {"Any", N()},
           {"M", M("map[string]int", {{"b", I(2)}, {"a", I(1)}})},
           {"B", Bt("hi")},
           {"In",
            L("[]main.Inner",
              {R("main.Inner", {{"X", F32(0.44f)}, {"Tags", L("[]string", {S("x"), S("y")})}}),
               R("main.Inner", {{"X", F32(1)}, {"Tags", LNil("[]string")}})})}})},
       "main.Outer{P:main.Person{Name:\"Ann\", Age:41}, Any:interface {}(nil), "
       "M:map[string]int{\"a\":1, \"b\":2}, B:[]uint8{0x68, 0x69}, "
       "In:[]main.Inner{main.Inner{X:0.44, Tags:[]string{\"x\", \"y\"}}, main.Inner{X:1, "
       "Tags:[]string(nil)}}}"},
      {'f',
       "%s",
       {R("main.Outer",
          {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
           {"Any", N()},
           {"M", M("map[string]int", {{"b", I(2)}, {"a", I(1)}})},
           {"B", Bt("hi")},
           {"In",
            L("[]main.Inner",
              {R("main.Inner", {{"X", F32(0.44f)}, {"Tags", L("[]string", {S("x"), S("y")})}}),
               R("main.Inner", {{"X", F32(1)}, {"Tags", LNil("[]string")}})})}})},
       "{{Ann %!s(int=41)} <nil> map[a:%!s(int=1) b:%!s(int=2)] hi [{%!s(float32=0.44) [x y]} "
       "{%!s(float32=1) []}]}"},
      {'f',
       "%v",
       {R("main.Outer", {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
                         {"Any", S("s")},
                         {"M", MNil("map[string]int")},
                         {"B", BtNil()},
                         {"In", LNil("[]main.Inner")}})},
       "{{Ann 41} s map[] [] []}"},
      {'f',
       "%+v",
       {R("main.Outer", {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
                         {"Any", S("s")},
                         {"M", MNil("map[string]int")},
                         {"B", BtNil()},
                         {"In", LNil("[]main.Inner")}})},
       "{P:{Name:Ann Age:41} Any:s M:map[] B:[] In:[]}"},
      {'f',
       "%#v",
       {R("main.Outer", {{"P", R("main.Person", {{"Name", S("Ann")}, {"Age", I(41)}})},
                         {"Any", S("s")},
                         {"M", MNil("map[string]int")},
                         {"B", BtNil()},
                         {"In", LNil("[]main.Inner")}})},
       "main.Outer{P:main.Person{Name:\"Ann\", Age:41}, Any:\"s\", M:map[string]int(nil), "
       "B:[]uint8(nil), In:[]main.Inner(nil)}"},
      {'f',
       "%v|%#v|%v|%#v|%d",
       {L("[]string", {S("a"), S("b")}), L("[]string", {S("a"), S("b")}), LNil("[]string"),
        LNil("[]string"), L("[]int", {I(1), I(2)})},
       "[a b]|[]string{\"a\", \"b\"}|[]|[]string(nil)|[1 2]"},
      {'f',
       "%v|%#v|%v|%#v|%x",
       {M("map[string]string", {{"b", S("2")}, {"a", S("1")}}),
        M("map[string]string", {{"a", S("b")}}), MNil("map[string]string"),
        MNil("map[string]string"), M("map[string]string", {{"a", S("b")}})},
       "map[a:1 b:2]|map[string]string{\"a\":\"b\"}|map[]|map[string]string(nil)|map[61:62]"},
      {'f',
       "%v|%#v|%v",
       {L("[]interface {}", {I(1), S("a"), N(), F64(2.5)}),
        L("[]interface {}", {I(1), S("a"), N(), F64(2.5)}),
        M("map[string]interface {}", {{"k", N()}, {"j", L("[]interface {}", {B(true)})}})},
       "[1 a <nil> 2.5]|[]interface {}{1, \"a\", interface {}(nil), 2.5}|map[j:[true] k:<nil>]"},
      {'f',
       "%v|%d|%6v|",
       {L("[]interface {}", {N()}), L("[]interface {}", {N()}), L("[]int", {I(1), I(22)})},
       "[<nil>]|[<nil>]|[     1     22]|"},
      // times
      {'f',
       "%v|%s",
       {T(1551967509, 0, 0, "UTC"), T(1551967509, 0, 0, "UTC")},
       "2019-03-07 14:05:09 +0000 UTC|2019-03-07 14:05:09 +0000 UTC"},
      {'f', "%v", {T(1551985509, 120000000, -18000, "EST")}, "2019-03-07 14:05:09.12 -0500 EST"},
      {'f',
       "%v|%v",
       {T(-62135596800, 0, 0, "UTC"), T(-19801, 5, 19800, "IST")},
       "0001-01-01 00:00:00 +0000 UTC|1969-12-31 23:59:59.000000005 +0530 IST"},
      {'f',
       "%#v|%q|%d",
       {T(1551967509, 0, 0, "UTC"), T(1551967509, 0, 0, "UTC"), I(5)},
       "time.Date(2019, time.March, 7, 14, 5, 9, 0, time.UTC)|\"2019-03-07 14:05:09 +0000 UTC\"|5"},
      {'f',
       "%v",
       {R("main.W", {{"When", T(1551967509, 0, 0, "UTC")}})},
       "{2019-03-07 14:05:09 +0000 UTC}"},
      // arguments, widths, errors
      {'f', "%d %d", {I(1)}, "1 %!d(MISSING)"},
      {'f', "%d", {I(1), S("x"), N()}, "1%!(EXTRA string=x, <nil>)"},
      {'f', "no verbs", {S("x"), I(2)}, "no verbs%!(EXTRA string=x, int=2)"},
      {'f', "%!|%z|%", {I(1), I(2)}, "%!!(int=1)|%!z(int=2)|%!(NOVERB)"},
      {'f',
       "%*d|%-*d|%*d|%.*f|%*.*f",
       {I(5), I(1), I(5), I(2), I(-5), I(3), I(2), F64(3.14159), I(8), I(3), F64(3.14159)},
       "    1|2    |3    |3.14|   3.142"},
      {'f', "%*d|%.*d", {S("x"), I(1), F64(1), I(2)}, "%!(BADWIDTH)1|%!(BADPREC)2"},
      {'f', "%.*d", {I(-1), I(7)}, "%!(BADPREC)7"},
      {'f',
       "%[2]d %[1]d|%[3]d|%[0]d|%[x]d",
       {I(1), I(2)},
       "2 1|%!d(BADINDEX)|%!d(BADINDEX)|%!d(BADINDEX)"},
      {'f', "%[1]d %d %d", {I(1), I(2)}, "1 2 %!d(MISSING)"},
      {'f', "%5%|%-5%|%%|100%%", {}, "%|%|%|100%"},
      {'f', "%.", {I(1)}, "%!.(int=1)"},
      {'f', "%-05d|%0-5d|", {I(3), I(3)}, "3    |3    |"},
      {'f', "%\303\251|%v", {I(1), S("ü")}, "%!\303\251(int=1)|\303\274"},
      {'f', "%w", {S("x")}, "%!w(string=x)"},
      {'f', "%v %v", {I(1)}, "1 %!v(MISSING)"},
      // Sprint, Sprintln
      {'s',
       "",
       {S("a"), S("b"), I(1), I(2), S("c"), F64(1.5), B(true), N()},
       "ab1 2c1.5 true <nil>"},
      {'s', "", {I(1), S("x"), I(2)}, "1x2"},
      {'s', "", {Sk("<a>", tmpl::ContentKind::HTML), I(3), I(4)}, "<a>3 4"},
      {'s', "", {}, ""},
      {'s', "", {L("[]string", {S("a")}), L("[]string", {S("b")})}, "[a] [b]"},
      {'l', "", {S("a"), S("b"), I(1), I(2)}, "a b 1 2\n"},
      {'l', "", {}, "\n"},
  };
  return cases;
}

// Runs every row with EXPECT, so one mismatch does not hide the others.
TEST(Printf, MatchesGoFmt) {
  for (const auto& c : goCases()) {
    std::string got;
    switch (c.mode) {
      case 'f':
        // There is no error result to check; a bad verb or argument shows up in the returned text.
        got = tmpl::sprintf(c.format, c.args);
        break;
      case 's':
        // Sprint puts a space between two operands only when neither is a string: "a", "b", 1, 2
        // give "ab1 2". A string with a content kind counts as a string here, so HTML "<a>"
        // followed by 3 and 4 gives "<a>3 4".
        got = tmpl::sprint(c.args);
        break;
      // Takes 'l' and any other letter, so a mistyped mode would run as Sprintln. That puts a
      // space between all operands, strings included, and ends with a newline even when there are
      // none.
      default:
        got = tmpl::sprintln(c.args);
        break;
    }
    // The mode is part of the message because the Sprint and Sprintln rows share an empty format;
    // the argument count helps to find the row.
    EXPECT_EQ(got, c.want) << "mode " << c.mode << " format \"" << c.format << "\" args "
                           << c.args.size();
  }
}

}  // namespace
