// Go's fmt printer over tmpl::Value: the verb parser of Sprintf, the padding and number
// formatting of its fmt type, and the default forms of every kind (printValue).
#include "tmpl/printf.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/civil_time.hpp"
#include "tmpl/printf_strconv.hpp"
#include "tmpl/type_name.hpp"

namespace tmpl {
namespace {

// The first sixteen entries are the digits themselves; index 16 holds the x or X that fmtInteger
// and fmtSbx put into a 0x prefix, so one table choice sets the case of both digits and prefix.
constexpr std::string_view kLowerDigits = "0123456789abcdefx";
constexpr std::string_view kUpperDigits = "0123456789ABCDEFX";

// Shared bound for widths, precisions and argument indexes: exactly 1000000 passes in either
// direction, 1000001 does not.
bool tooLarge(long long x) {
  return x > 1000000 || x < -1000000;
}

// Go's parsenum: digits at format[i...] into num; false (and num 0) when there are none
// or the number is absurdly large, which also ends the format.
bool parseNum(std::string_view format, std::size_t& i, std::size_t end, int& num) {
  long long n = 0;
  bool isnum = false;
  while (i < end && format[i] >= '0' && format[i] <= '9') {
    // The test runs before the multiplication, so n is at most 1000000 here and the result at most
    // 10000009, which fits the int it is cast to below. Setting i to end makes doPrintf run out of
    // format and report NOVERB.
    if (tooLarge(n)) {
      num = 0;
      i = end;
      return false;
    }
    n = n * 10 + (format[i] - '0');
    isnum = true;
    i++;
  }
  num = static_cast<int>(n);
  return isnum;
}

// Go's appendInt(b, x, width): zero-padded to width, sign in front.
void appendPadded(std::string& out, std::int64_t x, int width) {
  // The sign does not count toward width: -5 with width 4 gives -0005, and 7 with width 2 gives
  // 07.
  if (x < 0) {
    out.push_back('-');
    x = -x;
  }
  std::string digits = std::to_string(x);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out.push_back('0');
  out += digits;
}

constexpr const char* kMonthNames[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};

// time.Time.String(): "2006-01-02 15:04:05.999999999 -0700 MST".
std::string formatGoTime(const Time& t) {
  CivilTime c = civilOf(t);
  std::string out;
  appendPadded(out, c.year, 4);
  out.push_back('-');
  appendPadded(out, c.month, 2);
  out.push_back('-');
  appendPadded(out, c.day, 2);
  out.push_back(' ');
  appendPadded(out, c.hour, 2);
  out.push_back(':');
  appendPadded(out, c.minute, 2);
  out.push_back(':');
  appendPadded(out, c.second, 2);
  // The fraction is left out when nanos is zero. Otherwise it is filled to nine digits and loses
  // its trailing zeros: 5000000 becomes 005000000 and prints as .005. This needs nanos between 0
  // and 999999999, since a longer number would make the fill count wrap around.
  if (t.nanos != 0) {
    std::string frac = std::to_string(t.nanos);
    frac.insert(0, 9 - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out.push_back('.');
    out += frac;
  }
  // The offset is cut to whole minutes, and the sign is taken off before the split so that hours
  // and minutes are both positive: -12600 seconds is -210 minutes and prints as -0330.
  int zone = t.offsetSeconds / 60;
  std::string numeric(1, zone < 0 ? '-' : '+');
  if (zone < 0) zone = -zone;
  appendPadded(numeric, zone / 60, 2);
  appendPadded(numeric, zone % 60, 2);
  out += ' ' + numeric + ' ';
  // Without a zone name Go prints the numeric offset again.
  out += t.zoneName.empty() ? numeric : t.zoneName;
  return out;
}

// time.Time.GoString().
std::string goStringTime(const Time& t) {
  CivilTime c = civilOf(t);
  // The month must be 1 to 12, because it indexes kMonthNames directly.
  std::string out = "time.Date(" + std::to_string(c.year) + ", time." + kMonthNames[c.month - 1] +
                    ", " + std::to_string(c.day) + ", " + std::to_string(c.hour) + ", " +
                    std::to_string(c.minute) + ", " + std::to_string(c.second) + ", " +
                    std::to_string(t.nanos) + ", ";
  if (t.zoneName == "UTC" && t.offsetSeconds == 0)
    out += "time.UTC";
  else if (t.zoneName == "Local")
    out += "time.Local";
  else
    out += "time.Location(" + strconv::quote(t.zoneName) + ")";
  out.push_back(')');
  return out;
}

// The state of one formatting directive. doPrintf, doPrint and doPrintln replace it with a fresh
// one before each directive or operand, so nothing carries over. plusV and sharpV hold the + and #
// of a v verb, moved there so that the number and string formatters do not react to them.
struct Flags {
  bool widPresent = false, precPresent = false;
  bool minus = false, plus = false, sharp = false, space = false, zero = false;
  bool plusV = false, sharpV = false;
  int wid = 0, prec = 0;
};

// Holds the output and the current flags for one call. The do methods walk the arguments and hand
// each one to printValue, which picks a print method by kind; that method picks an fmt method by
// verb, and the fmt method appends to buf. Lists, maps and records come back into printValue with
// a greater depth, under the same verb and flags.
class Printer {
 public:
  std::string buf;
  // Shared by every element of a nested value, so a formatter that changes a flag for its own use
  // must put it back before it returns.
  Flags f;

  void doPrintf(std::string_view format, std::span<const Value> a);
  void doPrint(std::span<const Value> a);
  void doPrintln(std::span<const Value> a);

 private:
  // Set once an explicit index has been seen anywhere in the format; doPrintf then skips the check
  // for unused arguments.
  bool reordered_ = false;
  // Reset for each directive and cleared by a bad or misplaced index, which makes doPrintf print
  // BADINDEX instead of an argument.
  bool goodArgNum_ = true;

  // fmt's padding helpers.
  void writePadding(long long n) {
    // Callers pass width minus length without checking it, so a text that is already wide enough
    // arrives here as zero or a negative count.
    if (n <= 0) return;
    buf.append(static_cast<std::size_t>(n), f.zero ? '0' : ' ');
  }
  void pad(std::string_view b) {
    if (!f.widPresent || f.wid == 0) {
      buf += b;
      return;
    }
    // Width counts runes, not bytes, so a two-byte letter takes up one column.
    long long width = f.wid - static_cast<long long>(strconv::runeCount(b));
    if (!f.minus) {
      writePadding(width);
      buf += b;
    } else {
      buf += b;
      writePadding(width);
    }
  }
  // Cuts to at most f.prec runes and steps by whole decoded runes, so a multi-byte character is
  // not split. The result is a view into s and lives no longer than s does.
  std::string_view truncate(std::string_view s) const {
    if (f.precPresent) {
      int n = f.prec;
      std::size_t i = 0;
      while (i < s.size()) {
        n--;
        if (n < 0) return s.substr(0, i);
        i += static_cast<std::size_t>(strconv::decodeRune(s.substr(i)).width);
      }
    }
    return s;
  }

  void fmtBoolean(bool v) { pad(v ? "true" : "false"); }
  void fmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb, std::string_view digits);
  void fmtUnicode(std::uint64_t u);
  void fmtC(std::uint64_t c);
  void fmtQc(std::uint64_t c);
  void fmtFloat(double v, int size, char verb, int prec);
  void fmtS(std::string_view s) { pad(truncate(s)); }
  void fmtSbx(std::string_view s, std::string_view digits);
  void fmtQ(std::string_view s);
  // Prints an unsigned number in lower-case hex. The 0x prefix depends on leading0x and not on the
  // caller's # flag, which is swapped out for the call and restored.
  void fmt0x64(std::uint64_t v, bool leading0x) {
    bool sharp = f.sharp;
    f.sharp = leading0x;
    fmtInteger(v, 16, false, 'v', kLowerDigits);
    f.sharp = sharp;
  }

  void badVerb(char32_t verb, const Value* v);
  void printArg(const Value& v, char32_t verb) { printValue(v, verb, 0); }
  void printValue(const Value& v, char32_t verb, int depth);
  void printBool(const Value& v, char32_t verb);
  void printInt(const Value& v, std::uint64_t u, bool isSigned, char32_t verb);
  void printFloat(const Value& v, char32_t verb);
  void printString(const Value& v, std::string_view s, char32_t verb);
  void printBytes(const Value& v, char32_t verb, int depth);
  void printTime(const Value& v, char32_t verb);

  void argNumber(std::size_t& argNum, std::string_view format, std::size_t& i, std::size_t numArgs,
                 bool& found);
};

// Builds the number backwards in num: digits, filling zeros, base prefix, then sign, and reverses
// it at the end. For example, %06d of -42 gets a precision of 6 less 1 for the sign, collects
// 24000 and then the minus, and comes out as -00042.
void Printer::fmtInteger(std::uint64_t u, int base, bool isSigned, char32_t verb,
                         std::string_view digits) {
  bool negative = isSigned && static_cast<std::int64_t>(u) < 0;
  // Negation on the unsigned type is well defined for the lowest 64-bit value too, whose magnitude
  // has no signed form.
  if (negative) u = -u;
  long long prec = 0;
  if (f.precPresent) {
    prec = f.prec;
    // An explicit precision of zero prints no digits for the value zero, just the width, and that
    // in spaces even when the 0 flag is set.
    if (prec == 0 && u == 0) {
      bool oldZero = f.zero;
      f.zero = false;
      writePadding(f.wid);
      f.zero = oldZero;
      return;
    }
  } else if (f.zero && f.widPresent) {
    prec = f.wid;
    if (negative || f.plus || f.space) prec--;
  }
  std::string num;
  switch (base) {
    case 10:
      while (u >= 10) {
        num.push_back(static_cast<char>('0' + u % 10));
        u /= 10;
      }
      break;
    case 16:
      while (u >= 16) {
        num.push_back(digits[u & 0xF]);
        u >>= 4;
      }
      break;
    case 8:
      while (u >= 8) {
        num.push_back(static_cast<char>('0' + (u & 7)));
        u >>= 3;
      }
      break;
    case 2:
      while (u >= 2) {
        num.push_back(static_cast<char>('0' + (u & 1)));
        u >>= 1;
      }
      break;
  }
  // Each loop above stops while one digit is still left, so zero yields a single 0 instead of an
  // empty string.
  num.push_back(digits[u]);
  while (static_cast<long long>(num.size()) < prec) num.push_back('0');
  if (f.sharp) {
    switch (base) {
      case 2:
        num += "b0";
        break;
      case 8:
        // Octal gets its leading 0 only if the filled number does not start with one already. num
        // is reversed, so its back is the leading digit.
        if (num.back() != '0') num.push_back('0');
        break;
      case 16:
        num.push_back(digits[16]);
        num.push_back('0');
        break;
    }
  }
  if (verb == 'O') num += "o0";
  if (negative)
    num.push_back('-');
  else if (f.plus)
    num.push_back('+');
  else if (f.space)
    num.push_back(' ');
  std::string out(num.rbegin(), num.rend());
  // Any zero fill is already part of the digits, so the padding that remains has to be spaces.
  bool oldZero = f.zero;
  f.zero = false;
  pad(out);
  f.zero = oldZero;
}

// Writes U+ and at least four upper-case hex digits; a precision above 4 raises that minimum. For
// 0x41 the digits 1 and 4 are collected, prec is down to 2, two zeros follow, and the reversal
// gives U+0041.
void Printer::fmtUnicode(std::uint64_t u) {
  long long prec = 4;
  if (f.precPresent && f.prec > 4) prec = f.prec;
  std::string tail;
  // The quoted character has to be built before the loop below, which shifts u away.
  if (f.sharp && u <= strconv::kMaxRune && strconv::isPrint(static_cast<char32_t>(u))) {
    tail = " '";
    strconv::appendRune(tail, static_cast<char32_t>(u));
    tail.push_back('\'');
  }
  std::string hex;
  while (u >= 16) {
    hex.push_back(kUpperDigits[u & 0xF]);
    prec--;
    u >>= 4;
  }
  hex.push_back(kUpperDigits[u]);
  prec--;
  while (prec-- > 0) hex.push_back('0');
  std::string out = "U+" + std::string(hex.rbegin(), hex.rend()) + tail;
  bool oldZero = f.zero;
  f.zero = false;
  pad(out);
  f.zero = oldZero;
}

void Printer::fmtC(std::uint64_t c) {
  // Negative integers arrive here as huge unsigned values, so this one comparison turns them into
  // the error rune as well.
  char32_t r = c > strconv::kMaxRune ? strconv::kRuneError : static_cast<char32_t>(c);
  std::string out;
  strconv::appendRune(out, r);
  pad(out);
}

void Printer::fmtQc(std::uint64_t c) {
  char32_t r = c > strconv::kMaxRune ? strconv::kRuneError : static_cast<char32_t>(c);
  pad(strconv::quoteRune(r, f.plus));
}

// Works on a text that begins with a sign, so the digits start at index 1 throughout. The steps
// are sign, infinity and NaN, the # form, and last the padding, which decides whether a plus sign
// is shown. prec is the verb's default and gives way to an explicit precision.
void Printer::fmtFloat(double v, int size, char verb, int prec) {
  if (f.precPresent) prec = f.prec;
  char conv = verb == 'F' ? 'f' : verb;
  std::string num = "+" + strconv::formatFloat(v, conv, prec, size);
  // formatFloat may have supplied its own sign; in that case the plus put in front is dropped.
  if (num[1] == '-' || num[1] == '+') num.erase(0, 1);
  if (f.space && num[0] == '+' && !f.plus) num[0] = ' ';
  // Infinity and NaN are not filled with zeros, and NaN shows a sign only when the plus or space
  // flag asks for one.
  if (num[1] == 'I' || num[1] == 'N') {
    bool oldZero = f.zero;
    f.zero = false;
    if (num[1] == 'N' && !f.space && !f.plus) num.erase(0, 1);
    pad(num);
    f.zero = oldZero;
    return;
  }
  // The # flag forces a decimal point and, for the verbs listed below, restores trailing zeros up
  // to the wanted count of significant digits. With no precision, 1.5 under %#g starts from 6,
  // uses up two digits and gains four zeros: 1.50000.
  if (f.sharp && verb != 'b') {
    int digits = 0;
    if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
      digits = prec;
      if (digits == -1) digits = 6;
    }
    std::string tail;
    bool hasDecimalPoint = false, sawNonzeroDigit = false;
    for (std::size_t i = 1; i < num.size(); ++i) {
      char c = num[i];
      if (c == '.') {
        hasDecimalPoint = true;
      } else if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
        tail = num.substr(i);
        num.resize(i);
        break;
      } else {
        if (c != '0') sawNonzeroDigit = true;
        if (sawNonzeroDigit) digits--;
      }
    }
    if (!hasDecimalPoint) {
      // A lone zero has no nonzero digit to count, so it is counted here: 0 under %#g becomes
      // 0.00000, six digits in all.
      if (num.size() == 2 && num[1] == '0') digits--;
      num.push_back('.');
    }
    while (digits > 0) {
      num.push_back('0');
      digits--;
    }
    num += tail;
  }
  if (f.plus || num[0] != '+') {
    // With zero fill the sign must come before the zeros: %+08.2f of 3.14159 has the text +3.14,
    // so it writes the plus, three zeros and then 3.14, giving +0003.14.
    if (f.zero && f.widPresent && f.wid > static_cast<int>(num.size())) {
      buf.push_back(num[0]);
      writePadding(f.wid - static_cast<long long>(num.size()));
      buf.append(num, 1);
      return;
    }
    pad(num);
    return;
  }
  pad(std::string_view(num).substr(1));
}

// Writes the bytes straight into buf, so it works out the full width first instead of calling pad.
// For the two bytes of hi, a space flag gives 4 + 1 = 5 columns (68 69), and space with # gives 8
// + 1 = 9 (0x68 0x69).
void Printer::fmtSbx(std::string_view s, std::string_view digits) {
  long long length = static_cast<long long>(s.size());
  // Precision counts bytes here, not runes as in truncate.
  if (f.precPresent && f.prec < length) length = f.prec;
  long long width = 2 * length;
  if (width > 0) {
    if (f.space) {
      if (f.sharp) width *= 2;
      width += length - 1;
    } else if (f.sharp) {
      width += 2;
    }
  } else {
    if (f.widPresent) writePadding(f.wid);
    return;
  }
  if (f.widPresent && f.wid > width && !f.minus) writePadding(f.wid - width);
  // Without the space flag this is the one prefix for the whole string; with it, the loop adds
  // another in front of each later byte.
  if (f.sharp) {
    buf.push_back('0');
    buf.push_back(digits[16]);
  }
  for (long long i = 0; i < length; ++i) {
    if (f.space && i > 0) {
      buf.push_back(' ');
      if (f.sharp) {
        buf.push_back('0');
        buf.push_back(digits[16]);
      }
    }
    auto c = static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
    buf.push_back(digits[c >> 4]);
    buf.push_back(digits[c & 0xF]);
  }
  if (f.widPresent && f.wid > width && f.minus) writePadding(f.wid - width);
}

void Printer::fmtQ(std::string_view s) {
  // The cut comes before quoting, so precision counts the runes of the value and not the quotes or
  // escapes.
  s = truncate(s);
  if (f.sharp && strconv::canBackquote(s)) {
    std::string q = "`";
    q += s;
    q.push_back('`');
    pad(q);
    return;
  }
  pad(strconv::quote(s, f.plus));
}

// Writes the error text in place of the value, as in %!d(string=hi). The value itself is printed
// with v, which every kind accepts, so this cannot call itself without end. A null pointer or a
// nil value gives just <nil>.
void Printer::badVerb(char32_t verb, const Value* v) {
  buf += "%!";
  strconv::appendRune(buf, verb);
  buf.push_back('(');
  if (v != nullptr && !v->isNil()) {
    buf += goTypeName(*v);
    buf.push_back('=');
    printValue(*v, 'v', 0);
  } else {
    buf += "<nil>";
  }
  buf.push_back(')');
}

void Printer::printBool(const Value& v, char32_t verb) {
  if (verb == 't' || verb == 'v')
    fmtBoolean(v.asBool());
  else
    badVerb(verb, &v);
}

void Printer::printInt(const Value& v, std::uint64_t u, bool isSigned, char32_t verb) {
  switch (verb) {
    case 'v':
      // Under %#v unsigned integers print in hex with 0x, while signed ones stay decimal.
      if (f.sharpV && !isSigned)
        fmt0x64(u, true);
      else
        fmtInteger(u, 10, isSigned, verb, kLowerDigits);
      break;
    case 'd':
      fmtInteger(u, 10, isSigned, verb, kLowerDigits);
      break;
    case 'b':
      fmtInteger(u, 2, isSigned, verb, kLowerDigits);
      break;
    case 'o':
    // Same base as o; fmtInteger looks at the verb itself and adds 0o for this one.
    case 'O':
      fmtInteger(u, 8, isSigned, verb, kLowerDigits);
      break;
    case 'x':
      fmtInteger(u, 16, isSigned, verb, kLowerDigits);
      break;
    case 'X':
      fmtInteger(u, 16, isSigned, verb, kUpperDigits);
      break;
    case 'c':
      fmtC(u);
      break;
    case 'q':
      fmtQc(u);
      break;
    case 'U':
      fmtUnicode(u);
      break;
    default:
      badVerb(verb, &v);
  }
}

void Printer::printFloat(const Value& v, char32_t verb) {
  // The size goes to formatFloat, so a 32-bit value is formatted as such and not as its 64-bit
  // widening.
  int size = v.bits() == 32 ? 32 : 64;
  switch (verb) {
    case 'v':
      fmtFloat(v.asFloat(), size, 'g', -1);
      break;
    case 'b':
    case 'g':
    case 'G':
    case 'x':
    case 'X':
      fmtFloat(v.asFloat(), size, static_cast<char>(verb), -1);
      break;
    case 'f':
    case 'e':
    case 'E':
    case 'F':
      fmtFloat(v.asFloat(), size, static_cast<char>(verb), 6);
      break;
    default:
      badVerb(verb, &v);
  }
}

void Printer::printString(const Value& v, std::string_view s, char32_t verb) {
  switch (verb) {
    case 'v':
      // doPrintf has cleared f.sharp for a v verb, so fmtQ uses double quotes here even though the
      // format had a #. %#q keeps the flag and can give backquotes.
      if (f.sharpV)
        fmtQ(s);
      else
        fmtS(s);
      break;
    case 's':
      fmtS(s);
      break;
    case 'x':
      fmtSbx(s, kLowerDigits);
      break;
    case 'X':
      fmtSbx(s, kUpperDigits);
      break;
    case 'q':
      fmtQ(s);
      break;
    default:
      badVerb(verb, &v);
  }
}

// Treats the bytes as text for s, q, x and X, and as a list of numbers for the rest. Width then
// applies to each number and not to the list as a whole.
void Printer::printBytes(const Value& v, char32_t verb, int depth) {
  const std::string& b = v.asString();
  switch (verb) {
    case 'v':
    case 'd':
      if (f.sharpV) {
        // A []byte handed over directly prints as []byte; one inside another value as
        // its reflected type, []uint8.
        buf += depth == 0 ? "[]byte" : "[]uint8";
        if (v.isNilCollection()) {
          buf += "(nil)";
          return;
        }
        buf.push_back('{');
        for (std::size_t i = 0; i < b.size(); ++i) {
          if (i > 0) buf += ", ";
          fmt0x64(static_cast<unsigned char>(b[i]), true);
        }
        buf.push_back('}');
      } else {
        buf.push_back('[');
        for (std::size_t i = 0; i < b.size(); ++i) {
          if (i > 0) buf.push_back(' ');
          fmtInteger(static_cast<unsigned char>(b[i]), 10, false, verb, kLowerDigits);
        }
        buf.push_back(']');
      }
      break;
    case 's':
      fmtS(b);
      break;
    case 'x':
      fmtSbx(b, kLowerDigits);
      break;
    case 'X':
      fmtSbx(b, kUpperDigits);
      break;
    case 'q':
      fmtQ(b);
      break;
    default:
      buf.push_back('[');
      for (std::size_t i = 0; i < b.size(); ++i) {
        if (i > 0) buf.push_back(' ');
        auto c = static_cast<unsigned char>(b[i]);
        // Each byte is wrapped as an 8-bit unsigned value so that printInt handles the remaining
        // verbs, and an unknown verb is reported once per element with the element's type.
        printInt(Value::unsignedInteger(c, 8), c, false, verb);
      }
      buf.push_back(']');
  }
}

void Printer::printTime(const Value& v, char32_t verb) {
  if (f.sharpV) {
    fmtS(goStringTime(v.asTime()));
    return;
  }
  switch (verb) {
    case 'v':
    case 's':
    case 'x':
    case 'X':
    case 'q':
      // The finished text goes through printString, so width, precision, quoting and hex apply to
      // it as to a plain string, while v is still passed along.
      printString(v, formatGoTime(v.asTime()), verb);
      break;
    default:
      badVerb(verb, &v);
  }
}

// Nil is dealt with first, then T, then the kinds. depth is 0 for an argument and grows by one per
// container; it changes how nil and bytes print. Containers write their brackets directly to buf,
// so width and flags act on the elements: %3d of a list of 1 and 2 gives [  1   2].
void Printer::printValue(const Value& v, char32_t verb, int depth) {
  switch (v.kind()) {
    case Kind::Nil:
      if (depth > 0) {
        // A nil inside a record, list or map is an empty interface value, printed the
        // same whatever the verb.
        buf += f.sharpV ? "interface {}(nil)" : "<nil>";
      } else if (verb == 'T' || verb == 'v') {
        pad("<nil>");
      } else {
        badVerb(verb, nullptr);
      }
      return;
    default:
      break;
  }
  // T returns here at depth 0, so containers are not entered with that verb.
  if (verb == 'T' && depth == 0) {
    fmtS(goTypeName(v));
    return;
  }
  switch (v.kind()) {
    case Kind::Nil:
      break;
    case Kind::Bool:
      printBool(v, verb);
      break;
    case Kind::Int:
      printInt(v, static_cast<std::uint64_t>(v.asInt()), true, verb);
      break;
    case Kind::Uint:
      printInt(v, v.asUint(), false, verb);
      break;
    case Kind::Float:
      printFloat(v, verb);
      break;
    case Kind::String:
      printString(v, v.asString(), verb);
      break;
    case Kind::Bytes:
      printBytes(v, verb, depth);
      break;
    case Kind::Time:
      printTime(v, verb);
      break;
    case Kind::Func:
      if (f.sharpV) {
        buf += "(" + goTypeName(v) + ")(0xc0de)";
      } else if (verb == 'v' || verb == 'p') {
        // fmt0x64 takes over the prefix, so the # flag works in reverse: %p gives 0xc0de and %#p
        // gives c0de.
        fmt0x64(0xc0de, !f.sharp);
      } else {
        badVerb(verb, &v);
      }
      break;
    case Kind::Map: {
      if (f.sharpV) {
        buf += v.typeName();
        if (v.isNilCollection()) {
          buf += "(nil)";
          return;
        }
        buf.push_back('{');
      } else {
        buf += "map[";
      }
      bool first = true;
      for (const auto& [key, val] : v.entries()) {
        if (!first) {
          if (f.sharpV)
            buf += ", ";
          else
            buf.push_back(' ');
        }
        first = false;
        // Keys go through the same verb as the values, so a verb that strings do not accept
        // reports an error for each key.
        printValue(Value::string(key), verb, depth + 1);
        buf.push_back(':');
        printValue(val, verb, depth + 1);
      }
      buf.push_back(f.sharpV ? '}' : ']');
      break;
    }
    case Kind::Record: {
      if (f.sharpV) buf += v.typeName();
      buf.push_back('{');
      bool first = true;
      for (const auto& field : v.fields()) {
        if (!first) {
          if (f.sharpV)
            buf += ", ";
          else
            buf.push_back(' ');
        }
        first = false;
        // Plain v lists the values alone, as in {1 2}; %+v and %#v put the name in front, as in
        // {A:1 B:2}. A field with an empty name prints its value alone.
        if ((f.plusV || f.sharpV) && !field.name.empty()) {
          buf += field.name;
          buf.push_back(':');
        }
        printValue(field.value, verb, depth + 1);
      }
      buf.push_back('}');
      break;
    }
    case Kind::List: {
      if (f.sharpV) {
        buf += v.typeName();
        if (v.isNilCollection()) {
          buf += "(nil)";
          return;
        }
        buf.push_back('{');
        bool first = true;
        for (const auto& item : v.items()) {
          if (!first) buf += ", ";
          first = false;
          printValue(item, verb, depth + 1);
        }
        buf.push_back('}');
      } else {
        buf.push_back('[');
        bool first = true;
        for (const auto& item : v.items()) {
          if (!first) buf.push_back(' ');
          first = false;
          printValue(item, verb, depth + 1);
        }
        buf.push_back(']');
      }
      break;
    }
  }
}

// An explicit argument index "[n]" at format[i].
void Printer::argNumber(std::size_t& argNum, std::string_view format, std::size_t& i,
                        std::size_t numArgs, bool& found) {
  found = false;
  if (format.size() <= i || format[i] != '[') return;
  // Set before the index is checked, so even a malformed one turns off the report of extra
  // arguments.
  reordered_ = true;
  std::string_view rest = format.substr(i);
  // parseArgNumber
  long long index = 0;
  // The number of bytes to skip. It stays 1 when no closing bracket is found, so just the opening
  // bracket is passed over and parsing goes on behind it.
  std::size_t wid = 1;
  bool ok = false;
  if (rest.size() >= 3) {
    for (std::size_t j = 1; j < rest.size(); ++j) {
      if (rest[j] == ']') {
        long long num = 0;
        bool isnum = false;
        std::size_t k = 1;
        for (; k < j && rest[k] >= '0' && rest[k] <= '9'; ++k) {
          if (tooLarge(num)) {
            isnum = false;
            // Moving k past j makes the check below fail, so an oversized index counts as
            // malformed.
            k = rest.size();
            break;
          }
          num = num * 10 + (rest[k] - '0');
          isnum = true;
        }
        if (!isnum || k != j) {
          wid = j + 1;
          ok = false;
        } else {
          // Indexes in the format start at 1. With two arguments, [2]d gives index 1 and wid 3,
          // which leaves i on the d.
          index = num - 1;
          wid = j + 1;
          ok = true;
        }
        break;
      }
    }
  }
  if (ok && index >= 0 && static_cast<std::size_t>(index) < numArgs) {
    argNum = static_cast<std::size_t>(index);
    i += wid;
    found = true;
    return;
  }
  // Reached for a malformed index and for one out of range. found is true only in the second case,
  // where the brackets did hold a number.
  goodArgNum_ = false;
  i += wid;
  found = ok;
}

// intFromArg: the int value of a '*' width or precision argument.
bool intFromArg(std::span<const Value> a, std::size_t& argNum, int& num) {
  num = 0;
  bool isInt = false;
  if (argNum < a.size()) {
    const Value& v = a[argNum];
    if (v.kind() == Kind::Int) {
      // Clamping keeps the cast to int in range and still leaves the value beyond the limit of
      // tooLarge, so a huge width is rejected below and not cut down to something usable.
      num = static_cast<int>(
          std::max<std::int64_t>(std::min<std::int64_t>(v.asInt(), 2000000), -2000000));
      isInt = true;
    } else if (v.kind() == Kind::Uint) {
      if (v.asUint() <= static_cast<std::uint64_t>(INT64_MAX)) {
        num = static_cast<int>(std::min<std::uint64_t>(v.asUint(), 2000000));
        isInt = true;
      }
    }
    // The argument is used up even if it is not an integer, so the verb takes the one after it.
    argNum++;
    if (tooLarge(num)) {
      num = 0;
      isInt = false;
    }
  }
  return isInt;
}

// Copies literal text up to each % and then reads, in this order, flags, index, width, precision,
// index and verb. argNum runs on from one directive to the next, and an explicit index moves it.
// Errors are written into the output and do not stop the call; only a missing verb ends the loop
// early.
void Printer::doPrintf(std::string_view format, std::span<const Value> a) {
  const std::size_t end = format.size();
  std::size_t argNum = 0;
  bool afterIndex = false;
  reordered_ = false;
  for (std::size_t i = 0; i < end;) {
    goodArgNum_ = true;
    std::size_t lasti = i;
    while (i < end && format[i] != '%') i++;
    if (i > lasti) buf.append(format.substr(lasti, i - lasti));
    if (i >= end) break;
    i++;  // skip %
    f = Flags{};
    for (; i < end; i++) {
      char c = format[i];
      if (c == '#')
        f.sharp = true;
      else if (c == '0')
        f.zero = !f.minus;
      else if (c == '+')
        f.plus = true;
      else if (c == '-') {
        f.minus = true;
        f.zero = false;
      } else if (c == ' ')
        f.space = true;
      else
        break;
    }
    argNumber(argNum, format, i, a.size(), afterIndex);
    // Width.
    if (i < end && format[i] == '*') {
      i++;
      f.widPresent = intFromArg(a, argNum, f.wid);
      if (!f.widPresent) buf += "%!(BADWIDTH)";
      // A negative width from an argument means left alignment: -5 acts like a minus flag with
      // width 5.
      if (f.wid < 0) {
        f.wid = -f.wid;
        f.minus = true;
        f.zero = false;
      }
      afterIndex = false;
    } else {
      f.widPresent = parseNum(format, i, end, f.wid);
      // An index must stand directly before a star or the verb. One followed by a literal width,
      // as in %[1]5d, is a bad index, and the same goes for one before the dot below.
      if (afterIndex && f.widPresent) goodArgNum_ = false;
    }
    // Precision.
    if (i + 1 < end && format[i] == '.') {
      i++;
      if (afterIndex) goodArgNum_ = false;
      argNumber(argNum, format, i, a.size(), afterIndex);
      if (i < end && format[i] == '*') {
        i++;
        f.precPresent = intFromArg(a, argNum, f.prec);
        // A negative precision argument counts as none given, and so it is reported as BADPREC.
        if (f.prec < 0) {
          f.prec = 0;
          f.precPresent = false;
        }
        if (!f.precPresent) buf += "%!(BADPREC)";
        afterIndex = false;
      } else {
        f.precPresent = parseNum(format, i, end, f.prec);
        // A dot without digits means precision zero, so %.f prints no decimals.
        if (!f.precPresent) {
          f.prec = 0;
          f.precPresent = true;
        }
      }
    }
    // Skipped when an index has already been read and not yet used by a star; that one then
    // belongs to the verb.
    if (!afterIndex) argNumber(argNum, format, i, a.size(), afterIndex);
    if (i >= end) {
      buf += "%!(NOVERB)";
      break;
    }
    // The cast through unsigned char keeps a byte of 0x80 or more from becoming a huge value by
    // sign extension. Such a byte starts a multi-byte verb, which is decoded as a whole so that
    // error texts show it intact.
    char32_t verb = static_cast<unsigned char>(format[i]);
    std::size_t size = 1;
    if (verb >= 0x80) {
      auto d = strconv::decodeRune(format.substr(i));
      verb = d.rune;
      size = static_cast<std::size_t>(d.width);
    }
    i += size;
    // Checked before the index and argument tests, so a percent sign uses up no argument and
    // ignores flags and width.
    if (verb == '%') {
      buf.push_back('%');
    } else if (!goodArgNum_) {
      buf += "%!";
      strconv::appendRune(buf, verb);
      buf += "(BADINDEX)";
    } else if (argNum >= a.size()) {
      buf += "%!";
      strconv::appendRune(buf, verb);
      buf += "(MISSING)";
    } else {
      if (verb == 'v') {
        // The flags move to their v forms for the whole value. Otherwise %+v would print the
        // number 5 as +5, and %#v would add base prefixes of its own.
        f.sharpV = f.sharp;
        f.sharp = false;
        f.plusV = f.plus;
        f.plus = false;
      }
      printArg(a[argNum], verb);
      argNum++;
    }
  }
  if (!reordered_ && argNum < a.size()) {
    // Clears the width and flags of the last directive, which would otherwise shape the extra
    // values.
    f = Flags{};
    buf += "%!(EXTRA ";
    for (std::size_t k = argNum; k < a.size(); ++k) {
      if (k > argNum) buf += ", ";
      if (a[k].isNil()) {
        buf += "<nil>";
      } else {
        buf += goTypeName(a[k]);
        buf.push_back('=');
        printArg(a[k], 'v');
      }
    }
    buf.push_back(')');
  }
}

// Puts a space between two operands only when neither is a string: a, 1, 2, b with strings at both
// ends gives a1 2b.
void Printer::doPrint(std::span<const Value> a) {
  bool prevString = false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    bool isString = a[k].kind() == Kind::String;
    if (k > 0 && !isString && !prevString) buf.push_back(' ');
    f = Flags{};
    printArg(a[k], 'v');
    prevString = isString;
  }
}

// Separates all operands with a space, strings included, and ends with a newline even when there
// are none.
void Printer::doPrintln(std::span<const Value> a) {
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (k > 0) buf.push_back(' ');
    f = Flags{};
    printArg(a[k], 'v');
  }
  buf.push_back('\n');
}

}  // namespace

std::string sprintf(std::string_view format, std::span<const Value> args) {
  Printer p;
  p.doPrintf(format, args);
  // A member is not moved implicitly on return, so without the explicit move the whole text would
  // be copied.
  return std::move(p.buf);
}

// verb is a complete format string with its percent sign, such as %05d; literal text around it is
// printed too.
std::string formatValue(std::string_view verb, const Value& v) {
  std::array<Value, 1> args{v};
  return sprintf(verb, args);
}

std::string sprint(std::span<const Value> args) {
  Printer p;
  p.doPrint(args);
  return std::move(p.buf);
}

std::string sprintln(std::span<const Value> args) {
  Printer p;
  p.doPrintln(args);
  return std::move(p.buf);
}

}  // namespace tmpl
