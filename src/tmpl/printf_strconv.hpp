// Go's strconv pieces the printer needs: float formatting in every verb and form,
// quoting of strings and runes, and UTF-8 decoding with Go's error rune. Kept apart
// so the JSON writer and the escapers can share the exact same digits.
#pragma once

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "tmpl/unicode_print.hpp"

namespace tmpl::strconv {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

// A width of 0 marks empty input, and kRuneError with width 1 marks a bad byte. A well-formed
// U+FFFD in the text has width 3, so callers must test both fields to tell the two apart.
struct DecodedRune {
  char32_t rune;
  int width;
};

// utf8.DecodeRuneInString: invalid or incomplete sequences give (RuneError, 1).
inline DecodedRune decodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) {
    return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
  // C0 and C1 are left out because they could only start overlong forms of ASCII. C3 A9 gives
  // (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {((at(0) & 0x1F) << 6) | (at(1) & 0x3F), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1)) return {kRuneError, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    // After E0 a second byte below A0 would be an overlong form of a rune under 0x800, and after
    // ED one above 9F would encode a surrogate.
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return {kRuneError, 1};
    if (!cont(2)) return {kRuneError, 1};
    return {((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1)) return {kRuneError, 1};
    auto b1 = static_cast<unsigned char>(s[1]);
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // kMaxRune.
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return {kRuneError, 1};
    if (!cont(2) || !cont(3)) return {kRuneError, 1};
    return {
        ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F),
        4};
  }
  return {kRuneError, 1};
}

// Surrogates D800 to DFFF are refused because they are halves of UTF-16 pairs and have no valid
// UTF-8 form.
inline bool validRune(char32_t r) {
  return r <= kMaxRune && !(r >= 0xD800 && r <= 0xDFFF);
}

// utf8.EncodeRune: invalid runes encode as RuneError.
inline void appendRune(std::string& out, char32_t r) {
  // Replacing the rune before the length is chosen means bad input takes the three-byte branch and
  // comes out as EF BF BD.
  if (!validRune(r)) r = kRuneError;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

// Every bad byte counts as one rune, so "a\xFFb" gives 3. The loop ends because decodeRune returns
// a width of at least 1 for non-empty input.
inline std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(static_cast<std::size_t>(decodeRune(s).width));
    ++n;
  }
  return n;
}

// strconv.IsPrint: the same as unicode.IsPrint.
inline bool isPrint(char32_t r) {
  return tmpl::isPrint(r);
}

// Writes one rune as it must appear between `quote` characters. The quote and the backslash are
// tested first because both are printable and would otherwise go out bare. The other kind of quote
// needs no escape, so ' stays as it is inside double quotes.
inline void appendEscapedRune(std::string& out, char32_t r, char quote, bool asciiOnly) {
  static constexpr char hex[] = "0123456789abcdef";
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out.push_back('\\');
    appendRune(out, r);
    return;
  }
  if (asciiOnly) {
    if (r < 0x80 && isPrint(r)) {
      out.push_back(static_cast<char>(r));
      return;
    }
  } else if (isPrint(r)) {
    appendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out.push_back(hex[(r >> 4) & 0xF]);
    out.push_back(hex[r & 0xF]);
    return;
  }
  if (!validRune(r)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    // Takes one hex digit per step from the top: 0xA0 is read at shifts 12, 8, 4 and 0, which
    // gives 00a0.
    for (int s = 12; s >= 0; s -= 4) out.push_back(hex[(r >> s) & 0xF]);
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out.push_back(hex[(r >> s) & 0xF]);
  }
}

// strconv.Quote / QuoteToASCII.
inline std::string quote(std::string_view s, bool asciiOnly = false) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto [r, w] = decodeRune(s);
    // A byte that is not valid UTF-8 is written as its own \x escape, so the original byte can be
    // recovered. A real U+FFFD has width 3 and takes the other branch.
    if (w == 1 && r == kRuneError) {
      auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 0xF]);
    } else {
      appendEscapedRune(out, r, '"', asciiOnly);
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
  out.push_back('"');
  return out;
}

// strconv.QuoteRune / QuoteRuneToASCII.
inline std::string quoteRune(char32_t r, bool asciiOnly = false) {
  if (!validRune(r)) r = kRuneError;
  std::string out = "'";
  appendEscapedRune(out, r, '\'', asciiOnly);
  out.push_back('\'');
  return out;
}

// Tells whether the text can stand unchanged between backquotes, where no escapes exist. Tab is
// the one control character let through. Multi-byte runes pass without a printability check,
// except the byte order mark U+FEFF.
inline bool canBackquote(std::string_view s) {
  while (!s.empty()) {
    auto [r, w] = decodeRune(s);
    s.remove_prefix(static_cast<std::size_t>(w));
    if (w > 1) {
      if (r == 0xFEFF) return false;
      continue;
    }
    // Only width 1 gets here, so kRuneError means an invalid byte and not an encoded U+FFFD.
    if (r == kRuneError) return false;
    if ((r < ' ' && r != '\t') || r == '`' || r == 0x7F) return false;
  }
  return true;
}

// Decimal digits of a finite float: value = 0.d1d2d3... * 10^dp, no trailing zeros;
// zero has no digits.
struct DecimalDigits {
  std::string d;
  // Decimal point position relative to the start of `d`: 1250 is d = "125" with dp = 4, and 0.05
  // is d = "5" with dp = -1.
  int dp = 0;
};

// Parses std::to_chars scientific output ("-1.25e+03") into digits.
inline DecimalDigits parseScientific(std::string_view s) {
  // The input must be the scientific form of a finite number, because the code relies on finding
  // an 'e'. The sign is dropped here, and the formatters take it from FloatBits instead.
  DecimalDigits out;
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // std::from_chars accepts a leading '-' but not a '+', so the plus sign is stepped over first.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  for (char c : mant)
    if (c != '.') out.d.push_back(c);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  // Scientific form has one digit before the point and DecimalDigits has none, hence the extra 1:
  // "1.25e+03" gives "125" with dp = 4.
  out.dp = exp + 1;
  if (out.d.empty()) out.dp = 0;
  return out;
}

// Shortest digits that read back to the same value at the given precision (32 or 64).
inline DecimalDigits shortestDigits(double v, int bitSize) {
  char buf[64];
  // The float overload matters: 0.1f needs just the digit 1 as a float, but widened to double it
  // would print as 0.10000000149011612.
  auto res = bitSize == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                           std::chars_format::scientific)
                           : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return parseScientific(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

// `n` significant digits, correctly rounded (ties to even, as Go).
inline DecimalDigits significantDigits(double v, int n) {
  std::string buf(static_cast<std::size_t>(n) + 32, '\0');
  // to_chars counts the digits after the point, so n significant digits means a precision of n -
  // 1, and n must be at least 1.
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
  return parseScientific(
      std::string_view(buf.data(), static_cast<std::size_t>(res.ptr - buf.data())));
}

// Digits rounded at `prec` places after the point.
inline DecimalDigits fixedDigits(double v, int prec) {
  // The largest double has 309 digits before the point, so 340 bytes beyond `prec` leave room for
  // them and the point. Taking std::fabs keeps a sign out of the digits.
  std::string buf(static_cast<std::size_t>(prec) + 340, '\0');
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                           std::chars_format::fixed, prec);
  std::string_view s(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  DecimalDigits out;
  auto point = s.find('.');
  int intLen = static_cast<int>(point == std::string_view::npos ? s.size() : point);
  for (char c : s)
    if (c != '.') out.d.push_back(c);
  // Leading zeros are removed and dp lowered by the same count. With prec 2, 0.05 prints as
  // "0.05", giving "005" and dp = 1, then "5" and dp = 1 - 2 = -1.
  out.dp = intLen;
  std::size_t lead = 0;
  while (lead < out.d.size() && out.d[lead] == '0') ++lead;
  out.d.erase(0, lead);
  out.dp -= static_cast<int>(lead);
  while (!out.d.empty() && out.d.back() == '0') out.d.pop_back();
  if (out.d.empty()) out.dp = 0;
  return out;
}

// Writes d.ddde±dd with `prec` digits after the point, padding with zeros. Digits beyond that are
// cut and not rounded, so the caller must pass digits already rounded to prec + 1 places.
inline void appendE(std::string& out, bool neg, const DecimalDigits& d, int prec, char fmt) {
  if (neg) out.push_back('-');
  int nd = static_cast<int>(d.d.size());
  out.push_back(nd != 0 ? d.d[0] : '0');
  if (prec > 0) {
    out.push_back('.');
    int i = 1;
    int m = std::min(nd, prec + 1);
    if (i < m) {
      out.append(d.d, 1, static_cast<std::size_t>(m - 1));
      i = m;
    }
    for (; i <= prec; ++i) out.push_back('0');
  }
  out.push_back(fmt);
  // Zero has dp = 0, which would give an exponent of -1, so it is handled apart and prints as
  // e+00.
  int exp = nd == 0 ? 0 : d.dp - 1;
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  if (exp < 10) {
    out.push_back('0');
    out.push_back(static_cast<char>('0' + exp));
  } else if (exp < 100) {
    out.push_back(static_cast<char>('0' + exp / 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  } else {
    out.push_back(static_cast<char>('0' + exp / 100));
    out.push_back(static_cast<char>('0' + (exp / 10) % 10));
    out.push_back(static_cast<char>('0' + exp % 10));
  }
}

// Writes plain decimal form. When dp exceeds the digit count the integer part is filled with
// zeros: "125" with dp = 4 gives 1250.
inline void appendF(std::string& out, bool neg, const DecimalDigits& d, int prec) {
  if (neg) out.push_back('-');
  int nd = static_cast<int>(d.d.size());
  if (d.dp > 0) {
    int m = std::min(nd, d.dp);
    out.append(d.d, 0, static_cast<std::size_t>(m));
    for (; m < d.dp; ++m) out.push_back('0');
  } else {
    out.push_back('0');
  }
  if (prec > 0) {
    out.push_back('.');
    for (int i = 1; i <= prec; ++i) {
      // Maps the i-th place after the point to a digit index, with '0' for places outside the
      // digits. For "5" with dp = -1 and prec 2, i = 1 gives j = -1 and '0', then i = 2 gives j =
      // 0 and '5', so 0.05.
      int j = d.dp + i - 1;
      out.push_back(j >= 0 && j < nd ? d.d[static_cast<std::size_t>(j)] : '0');
    }
  }
}

// A finite value equals mant * 2^(exp - mantBits), negated when `neg` is set. For 1.0 as a double,
// mant is 2^52 and exp is 0. For special values mant and exp are not meaningful numbers, so
// `special` must be checked first.
struct FloatBits {
  bool neg;
  std::uint64_t mant;
  int exp;
  bool special;  // Inf or NaN
  int mantBits;
};

inline FloatBits decomposeFloat(double v, int bitSize) {
  FloatBits fb{};
  int expBits, bias;
  std::uint64_t bits;
  if (bitSize == 32) {
    bits = std::bit_cast<std::uint32_t>(static_cast<float>(v));
    fb.mantBits = 23;
    expBits = 8;
    bias = -127;
  } else {
    bits = std::bit_cast<std::uint64_t>(v);
    fb.mantBits = 52;
    expBits = 11;
    bias = -1023;
  }
  fb.neg = (bits >> (fb.mantBits + expBits)) != 0;
  int exp = static_cast<int>(bits >> fb.mantBits) & ((1 << expBits) - 1);
  fb.mant = bits & ((std::uint64_t{1} << fb.mantBits) - 1);
  if (exp == (1 << expBits) - 1) {
    fb.special = true;
  } else if (exp == 0) {
    // Zero and subnormals share the exponent of the smallest normal numbers but lack the implicit
    // leading bit, so that bit is added only in the branch below.
    exp++;
  } else {
    fb.mant |= std::uint64_t{1} << fb.mantBits;
  }
  fb.exp = exp + bias;
  return fb;
}

// %b: -ddddp±ddd
inline void appendB(std::string& out, const FloatBits& fb) {
  if (fb.neg) out.push_back('-');
  out += std::to_string(fb.mant);
  out.push_back('p');
  // The mantissa is printed as an integer, so the exponent drops by its width: 1.0 as a double
  // prints as 4503599627370496p-52.
  int exp = fb.exp - fb.mantBits;
  if (exp >= 0) out.push_back('+');
  out += std::to_string(exp);
}

// %x: -0x1.yyyyp±dd
inline void appendX(std::string& out, FloatBits fb, int prec, char fmt) {
  const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::uint64_t mant = fb.mant;
  int exp = fb.exp;
  // Zero would otherwise keep the lowest exponent; this makes it print with p+00.
  if (mant == 0) exp = 0;
  mant <<= 60 - fb.mantBits;
  // Moves the leading 1 to bit 60, lowering the exponent once per shift. Normal numbers are there
  // already, so only subnormals loop.
  while (mant != 0 && (mant & (std::uint64_t{1} << 60)) == 0) {
    mant <<= 1;
    exp--;
  }
  if (prec >= 0 && prec < 15) {
    unsigned shift = static_cast<unsigned>(prec * 4);
    // The 60 bits below the leading 1 are 15 hex digits, so rounding is needed just for smaller
    // precisions. `extra` holds the dropped bits, aligned so that exactly half is 2^59.
    std::uint64_t extra = (mant << shift) & ((std::uint64_t{1} << 60) - 1);
    mant >>= 60 - shift;
    // Or-ing in the last kept bit breaks a tie towards even: exactly half exceeds 2^59 only if
    // that bit is 1.
    if ((extra | (mant & 1)) > (std::uint64_t{1} << 59)) mant++;
    mant <<= 60 - shift;
    // Rounding can carry out of the leading digit. 0x1.f8 at prec 1 is a tie with odd digit f,
    // becomes 2.0, and is renormalised to 0x1.0 with the exponent raised by one.
    if (mant & (std::uint64_t{1} << 61)) {
      mant >>= 1;
      exp++;
    }
  }
  if (fb.neg) out.push_back('-');
  out.push_back('0');
  out.push_back(fmt);
  out.push_back(static_cast<char>('0' + ((mant >> 60) & 1)));
  mant <<= 4;
  if (prec < 0 && mant != 0) {
    out.push_back('.');
    while (mant != 0) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  } else if (prec > 0) {
    out.push_back('.');
    for (int i = 0; i < prec; ++i) {
      out.push_back(hex[(mant >> 60) & 15]);
      mant <<= 4;
    }
  }
  out.push_back(fmt == 'X' ? 'P' : 'p');
  out.push_back(exp < 0 ? '-' : '+');
  if (exp < 0) exp = -exp;
  std::string e = std::to_string(exp);
  if (e.size() < 2) e.insert(0, 1, '0');
  out += e;
}

// strconv.FormatFloat(v, fmt, prec, bitSize) for fmt in b e E f g G x X; prec -1 is
// the shortest form.
inline std::string formatFloat(double v, char fmt, int prec, int bitSize) {
  // Rounding to float first makes every later step, fixed precision included, work on the value a
  // 32-bit float really holds.
  if (bitSize == 32) v = static_cast<float>(v);
  FloatBits fb = decomposeFloat(v, bitSize);
  if (fb.special) {
    if (std::isnan(v)) return "NaN";
    return fb.neg ? "-Inf" : "+Inf";
  }
  std::string out;
  if (fmt == 'b') {
    appendB(out, fb);
    return out;
  }
  if (fmt == 'x' || fmt == 'X') {
    appendX(out, fb, prec, fmt);
    return out;
  }
  bool shortest = prec < 0;
  DecimalDigits digs;
  if (shortest) {
    digs = shortestDigits(v, bitSize);
    int nd = static_cast<int>(digs.d.size());
    switch (fmt) {
      case 'e':
      case 'E':
        // One digit stands before the point, so nd - 1 follow it; std::max covers zero, which has
        // no digits.
        prec = std::max(nd - 1, 0);
        break;
      case 'f':
        // 1.25 has nd = 3 and dp = 1, so 2 places. 1250 has nd = 3 and dp = 4, so the negative
        // result is raised to 0.
        prec = std::max(nd - digs.dp, 0);
        break;
      default:
        prec = nd;
        break;
    }
  } else {
    switch (fmt) {
      case 'e':
      case 'E':
        digs = significantDigits(v, prec + 1);
        break;
      case 'f':
        digs = fixedDigits(v, prec);
        break;
      default:
        if (prec == 0) prec = 1;
        digs = significantDigits(v, prec);
        break;
    }
  }
  switch (fmt) {
    case 'e':
    case 'E':
      appendE(out, fb.neg, digs, prec, fmt);
      break;
    case 'f':
      appendF(out, fb.neg, digs, prec);
      break;
    default: {  // g, G
      int nd = static_cast<int>(digs.d.size());
      int eprec = prec;
      if (eprec > nd && nd >= digs.dp) eprec = nd;
      // In shortest form the switch to exponent notation is fixed at 6 however many digits there
      // are: 100000 has exp 5 and stays plain, 1000000 has exp 6 and prints as 1e+06.
      if (shortest) eprec = 6;
      int exp = digs.dp - 1;
      if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        appendE(out, fb.neg, digs, prec - 1, fmt == 'g' ? 'e' : 'E');
      } else {
        // Falling back to the real digit count avoids trailing zeros: 1.5 at precision 6 has nd =
        // 2 and dp = 1, so one place is printed.
        if (prec > digs.dp) prec = nd;
        appendF(out, fb.neg, digs, std::max(prec - digs.dp, 0));
      }
      break;
    }
  }
  return out;
}

}  // namespace tmpl::strconv
