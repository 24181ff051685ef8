/*
 * Splits template source into a flat list of items, and holds the UTF-8 and Go-style quoting
 * helpers that go with it. The Lexer constructor runs a state machine to its end: text up to {{,
 * then a comment or the inside of an action, then }} and text again. The lex methods share start_,
 * pos_ and line_: the item being built is the input from start_ to pos_, emit turns it into an
 * item and ignore drops it. An error becomes the last item and stops the machine, so the list ends
 * in either an error or EndOfFile.
 */
#include "tmpl/lexer.hpp"

#include <algorithm>
#include <cstdio>

#include "tmpl/unicode_print.hpp"

namespace tmpl {

namespace {

// Lies above the last code point, 0x10FFFF, so decodeRune cannot return it for real input.
constexpr char32_t kEOF = 0xFFFFFFFF;
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
// The marker is the minus sign plus the one space character next to it.
constexpr std::size_t kTrimMarkerLen = 2;

bool isSpace(char32_t r) {
  return r == ' ' || r == '\t' || r == '\r' || r == '\n';
}

bool isAlphaNumeric(char32_t r) {
  if (r == '_') return true;
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  // Non-ASCII letters and digits are accepted as Go accepts Unicode letters; other
  // non-ASCII symbols are rare enough in identifiers that we treat them alike.
  return r != kEOF && r != 0xFFFD;
}

// The space is required because a minus sign alone belongs to a number: {{- 3}} trims the text
// before it, {{-3}} is the number -3.
bool hasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && isSpace(static_cast<unsigned char>(s[1]));
}
bool hasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && isSpace(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

std::size_t rightTrimLength(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && isSpace(static_cast<unsigned char>(s[n - 1]))) --n;
  return s.size() - n;
}
std::size_t leftTrimLength(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

// Error stands for "not a keyword" here; lexIdentifier tests for it before it looks at the order
// of the item types.
ItemType keyword(std::string_view w) {
  static constexpr std::pair<std::string_view, ItemType> kKeys[] = {
      {".", ItemType::Dot},
      {"block", ItemType::Block},
      {"break", ItemType::Break},
      {"continue", ItemType::Continue},
      {"define", ItemType::Define},
      {"else", ItemType::Else},
      {"end", ItemType::End},
      {"if", ItemType::If},
      {"range", ItemType::Range},
      {"nil", ItemType::Nil},
      {"template", ItemType::Template},
      {"with", ItemType::With},
  };
  for (const auto& [k, t] : kKeys)
    if (k == w) return t;
  return ItemType::Error;
}

}  // namespace

// Decodes the character at s[i], which must exist, as i is not checked. Malformed input gives
// U+FFFD with width 1, so the caller moves on by one byte; a real U+FFFD has width 3, which tells
// the two apart. The bytes E2 82 AC start with r = 2, become 0x82 and then 0x20AC, with width 3.
char32_t decodeRune(std::string_view s, std::size_t i, std::size_t& width) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  width = 1;
  if (c < 0x80) return c;
  std::size_t n = 0;
  char32_t r = 0, min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2, r = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, r = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, r = c & 0x07, min = 0x10000;
  } else {
    return 0xFFFD;
  }
  if (i + n > s.size()) return 0xFFFD;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0xFFFD;
    r = (r << 6) | (b(i + k) & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte sequence must
  // reach. Surrogates and values past 0x10FFFF are rejected too.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return 0xFFFD;
  width = n;
  return r;
}

// The reverse of decodeRune. Surrogates and values that are too large are replaced by U+FFFD
// first, so the output gains only well-formed UTF-8.
void appendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string goQuote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    // A byte that is not valid UTF-8 is shown by its own value, such as \xff, and not as the
    // U+FFFD that decodeRune returned for it.
    if (r == 0xFFFD && w == 1 && static_cast<unsigned char>(s[i]) >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    i += w;
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (isPrint(r)) {
      appendRune(out, r);
    } else if (r < 0x20 || r == 0x7f) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
      out += buf;
    } else if (r < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
      out += buf;
    }
  }
  out += '"';
  return out;
}

// Gives at least four hex digits and then the character itself if printable, so a closing
// parenthesis reads U+0029 ')'.
std::string goRuneU(char32_t r) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(r));
  std::string out = buf;
  if (isPrint(r)) {
    out += " '";
    appendRune(out, r);
    out += '\'';
  }
  return out;
}

namespace {

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// strconv.UnquoteChar: one (possibly escaped) character of a quoted literal.
std::expected<UnquotedChar, std::string> goUnquoteChar(std::string_view s, std::size_t i,
                                                       char quote) {
  const auto bad = std::unexpected(std::string(kInvalidSyntax));
  std::string out;
  unsigned char c = static_cast<unsigned char>(s[i]);
  // A bare quote inside the literal would have ended it, so it is an error here.
  if (c == static_cast<unsigned char>(quote) && (quote == '\'' || quote == '"')) return bad;
  if (c >= 0x80) {
    std::size_t w;
    char32_t r = decodeRune(s, i, w);
    // A malformed byte is replaced: i moves on by one byte while out gets the three bytes of
    // U+FFFD.
    appendRune(out, r);
    i += w;
    return UnquotedChar{std::move(out), i};
  }
  if (c != '\\') {
    out += static_cast<char>(c);
    ++i;
    return UnquotedChar{std::move(out), i};
  }
  if (i + 1 >= s.size()) return bad;
  char e = s[i + 1];
  i += 2;
  switch (e) {
    case 'a':
      out += '\a';
      return UnquotedChar{std::move(out), i};
    case 'b':
      out += '\b';
      return UnquotedChar{std::move(out), i};
    case 'f':
      out += '\f';
      return UnquotedChar{std::move(out), i};
    case 'n':
      out += '\n';
      return UnquotedChar{std::move(out), i};
    case 'r':
      out += '\r';
      return UnquotedChar{std::move(out), i};
    case 't':
      out += '\t';
      return UnquotedChar{std::move(out), i};
    case 'v':
      out += '\v';
      return UnquotedChar{std::move(out), i};
    case 'x':
    case 'u':
    case 'U': {
      // Eight hex digits fill the 32 bits of v exactly, so the shifts below lose nothing before
      // the range check.
      std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (i + n > s.size()) return bad;
      char32_t v = 0;
      for (std::size_t k = 0; k < n; ++k) {
        int h = hexVal(s[i + k]);
        if (h < 0) return bad;
        v = (v << 4) | static_cast<char32_t>(h);
      }
      i += n;
      if (e == 'x') {
        out += static_cast<char>(v);
        return UnquotedChar{std::move(out), i};
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return bad;
      appendRune(out, v);
      return UnquotedChar{std::move(out), i};
    }
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7': {
      // Octal escapes have exactly three digits, the first of which is already in e. For \101 v
      // goes 1, 8, 65, which is the letter A; \400 would be 256 and is refused as more than a
      // byte.
      if (i + 2 > s.size()) return bad;
      int v = e - '0';
      for (int k = 0; k < 2; ++k) {
        char d = s[i + static_cast<std::size_t>(k)];
        if (d < '0' || d > '7') return bad;
        v = v * 8 + (d - '0');
      }
      if (v > 255) return bad;
      i += 2;
      out += static_cast<char>(v);
      return UnquotedChar{std::move(out), i};
    }
    case '\\':
      out += '\\';
      return UnquotedChar{std::move(out), i};
    case '\'':
    case '"':
      // Only the literal's own quote may be escaped: \' is an error between double quotes, and \"
      // between single ones.
      if (e != quote) return bad;
      out += e;
      return UnquotedChar{std::move(out), i};
    default:
      return bad;
  }
}

std::expected<std::string, std::string> goUnquote(std::string_view lit) {
  const auto bad = std::unexpected(std::string(kInvalidSyntax));
  std::string out;
  // A lone quote character is its own front and back, so the length has to be checked before the
  // two are compared.
  if (lit.size() < 2) return bad;
  char q = lit.front();
  if (q != lit.back()) return bad;
  std::string_view body = lit.substr(1, lit.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return bad;
    // Raw strings drop carriage returns.
    for (char c : body)
      if (c != '\r') out += c;
    return out;
  }
  if (q != '"' && q != '\'') return bad;
  if (body.find('\n') != std::string_view::npos) return bad;
  std::size_t i = 0;
  int count = 0;
  while (i < body.size()) {
    auto c = goUnquoteChar(body, i, q);
    if (!c) return std::unexpected(std::move(c.error()));
    out += c->text;
    i = c->next;
    ++count;
  }
  // A character constant holds exactly one character after unescaping, so '' and 'ab' fail, while
  // an empty double-quoted string is valid.
  if (q == '\'' && count != 1) return bad;
  return out;
}

// Text of an item for error messages. Errors appear as they are, keywords in angle brackets such
// as <if>, and the rest quoted.
std::string describeItem(const Item& item) {
  if (item.type == ItemType::EndOfFile) return "EOF";
  if (item.type == ItemType::Error) return std::string(item.val);
  if (item.type > ItemType::Keyword) return "<" + std::string(item.val) + ">";
  // %.10q: at most ten runes, then "...".
  std::size_t i = 0;
  int runes = 0;
  while (i < item.val.size() && runes < 10) {
    std::size_t w;
    decodeRune(item.val, i, w);
    i += w;
    ++runes;
  }
  // The loop advances by whole characters, so the cut cannot split a multi-byte one.
  if (i < item.val.size()) return goQuote(item.val.substr(0, i)) + "...";
  return goQuote(item.val);
}

Lexer::Lexer(std::string_view input, bool breakOK, bool continueOK)
    : in_(input), breakOK_(breakOK), continueOK_(continueOK) {
  // A starting guess of one item per eight bytes; the list can still grow past it.
  items_.reserve(input.size() / 8 + 8);
  State st = State::Text;
  while (st != State::Done) {
    switch (st) {
      case State::Text:
        st = lexText();
        break;
      case State::LeftDelim:
        st = lexLeftDelim();
        break;
      case State::Comment:
        st = lexComment();
        break;
      case State::RightDelim:
        st = lexRightDelim();
        break;
      case State::InsideAction:
        st = lexInsideAction();
        break;
      case State::Done:
        break;
    }
  }
}

// Reads one character and counts its line feed. At the end of input pos_ stays put and atEOF_ is
// set, which turns a following backup into a no-op.
char32_t Lexer::next() {
  if (pos_ >= in_.size()) {
    atEOF_ = true;
    lastWidth_ = 0;
    return kEOF;
  }
  std::size_t w;
  char32_t r = decodeRune(in_, pos_, w);
  pos_ += w;
  lastWidth_ = w;
  if (r == '\n') ++line_;
  return r;
}

// Leaves pos_, lastWidth_ and atEOF_ alone, so a backup after it still undoes the last next.
char32_t Lexer::peek() {
  if (pos_ >= in_.size()) return kEOF;
  std::size_t w;
  return decodeRune(in_, pos_, w);
}

// Undoes one next, including its line count. lastWidth_ is cleared, so a second call in a row does
// nothing.
void Lexer::backup() {
  if (!atEOF_ && pos_ > 0 && lastWidth_ > 0) {
    pos_ -= lastWidth_;
    if (in_[pos_] == '\n') --line_;
    lastWidth_ = 0;
  }
}

bool Lexer::accept(std::string_view valid) {
  char32_t r = next();
  // The ASCII test must come before the cast to char: U+0130 would be cut down to 0x30 and pass
  // for the digit 0.
  if (r != kEOF && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos)
    return true;
  backup();
  return false;
}

void Lexer::acceptRun(std::string_view valid) {
  while (accept(valid)) {
  }
}

// The item carries the line it began on. Line feeds in it must be in line_ already, either through
// next or, where pos_ was moved directly, by a count before the call.
void Lexer::emit(ItemType t) {
  items_.push_back(
      Item{t, static_cast<int>(start_), in_.substr(start_, pos_ - start_), startLine_});
  start_ = pos_;
  startLine_ = line_;
}

// Counts the line feeds it skips, so it is meant for input passed by moving pos_ directly. After
// next it would count them twice.
void Lexer::ignore() {
  line_ += static_cast<int>(std::count(in_.begin() + static_cast<std::ptrdiff_t>(start_),
                                       in_.begin() + static_cast<std::ptrdiff_t>(pos_), '\n'));
  start_ = pos_;
  startLine_ = line_;
}

// Done ends the constructor's loop, and each lex method passes it up at once. There is thus at
// most one error per lexer, and one errorText_ is enough.
Lexer::State Lexer::errorf(std::string msg) {
  errorText_ = std::move(msg);
  items_.push_back(Item{ItemType::Error, static_cast<int>(start_), errorText_, startLine_});
  return State::Done;
}

Lexer::State Lexer::lexText() {
  auto x = in_.find(kLeftDelim, pos_);
  if (x != std::string_view::npos) {
    std::size_t ldn = kLeftDelim.size();
    pos_ = x;
    std::size_t trimLength = 0;
    // The trim marker after {{ removes the white space before it. For "a", two spaces and {{- x}},
    // trimLength is 2, so "a" is emitted and ignore then drops the spaces while still counting
    // their lines. Text made up of white space alone gives no item.
    if (hasLeftTrimMarker(in_.substr(pos_ + ldn)))
      trimLength = rightTrimLength(in_.substr(start_, pos_ - start_));
    pos_ -= trimLength;
    if (pos_ > start_) {
      line_ += static_cast<int>(std::count(in_.begin() + static_cast<std::ptrdiff_t>(start_),
                                           in_.begin() + static_cast<std::ptrdiff_t>(pos_), '\n'));
      emit(ItemType::Text);
    }
    pos_ += trimLength;
    ignore();
    return State::LeftDelim;
  }
  pos_ = in_.size();
  if (pos_ > start_) {
    line_ += static_cast<int>(
        std::count(in_.begin() + static_cast<std::ptrdiff_t>(start_), in_.end(), '\n'));
    emit(ItemType::Text);
  }
  emit(ItemType::EndOfFile);
  return State::Done;
}

// Tells whether }} comes next, alone or behind its trim marker, without moving pos_.
bool Lexer::atRightDelim(bool& trim) const {
  std::string_view rest = in_.substr(pos_);
  if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    trim = true;
    return true;
  }
  trim = false;
  return rest.starts_with(kRightDelim);
}

Lexer::State Lexer::lexLeftDelim() {
  pos_ += kLeftDelim.size();
  bool trimSpace = hasLeftTrimMarker(in_.substr(pos_));
  std::size_t afterMarker = trimSpace ? kTrimMarkerLen : 0;
  // Comments are recognised before LeftDelim is emitted, so a comment leaves no item at all.
  if (in_.substr(pos_ + afterMarker).starts_with(kLeftComment)) {
    pos_ += afterMarker;
    ignore();
    return State::Comment;
  }
  emit(ItemType::LeftDelim);
  pos_ += afterMarker;
  ignore();
  parenDepth_ = 0;
  return State::InsideAction;
}

Lexer::State Lexer::lexComment() {
  pos_ += kLeftComment.size();
  auto i = in_.find(kRightComment, pos_);
  if (i == std::string_view::npos) return errorf("unclosed comment");
  pos_ = i + kRightComment.size();
  bool trimSpace;
  if (!atRightDelim(trimSpace)) return errorf("comment ends before closing delimiter");
  if (trimSpace) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  // No RightDelim goes through lexRightDelim for a comment, so the white space after a trimming
  // one is skipped here.
  if (trimSpace) pos_ += leftTrimLength(in_.substr(pos_));
  ignore();
  return State::Text;
}

Lexer::State Lexer::lexRightDelim() {
  bool trimSpace = hasRightTrimMarker(in_.substr(pos_));
  // The marker is dropped first so that the RightDelim item holds only }}. The white space after
  // it is skipped once the item is out, since it belongs to the following text.
  if (trimSpace) {
    pos_ += kTrimMarkerLen;
    ignore();
  }
  pos_ += kRightDelim.size();
  emit(ItemType::RightDelim);
  if (trimSpace) {
    pos_ += leftTrimLength(in_.substr(pos_));
    ignore();
  }
  return State::Text;
}

Lexer::State Lexer::lexInsideAction() {
  for (;;) {
    bool trim;
    // Tested before a character is read, because the closing trim marker begins with a space and
    // would otherwise be taken for a Space item.
    if (atRightDelim(trim)) {
      if (parenDepth_ == 0) return State::RightDelim;
      return errorf("unclosed left paren");
    }
    char32_t r = next();
    if (r == kEOF) return errorf("unclosed action");
    // Line feeds count as space too, so an action may span lines. The character is given back so
    // that lexSpace counts it.
    if (isSpace(r)) {
      backup();
      State s = lexSpace();
      if (s != State::InsideAction) return s;
      continue;
    }
    switch (r) {
      case '=':
        emit(ItemType::Assign);
        continue;
      case ':':
        if (next() != '=') return errorf("expected :=");
        emit(ItemType::Declare);
        continue;
      case '|':
        emit(ItemType::Pipe);
        continue;
      case '"':
        if (lexQuote() == State::Done) return State::Done;
        continue;
      case '`':
        if (lexRawQuote() == State::Done) return State::Done;
        continue;
      case '$':
        if (atTerminator()) {
          emit(ItemType::Variable);
          continue;
        }
        if (lexFieldOrVariable(ItemType::Variable) == State::Done) return State::Done;
        continue;
      case '\'':
        if (lexChar() == State::Done) return State::Done;
        continue;
      case '(':
        emit(ItemType::LeftParen);
        ++parenDepth_;
        continue;
      case ')':
        // The item is already out when the depth is checked, so an unmatched parenthesis gives a
        // RightParen followed by the error.
        emit(ItemType::RightParen);
        --parenDepth_;
        if (parenDepth_ < 0) return errorf("unexpected right paren " + goRuneU(r));
        continue;
      default:
        break;
    }
    if (r == '.') {
      // A dot before a digit starts a number such as .5 and is given back for scanNumber to read.
      // Before another character it starts a field or is the bare dot.
      if (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c < '0' || c > '9') {
          if (lexFieldOrVariable(ItemType::Field) == State::Done) return State::Done;
          continue;
        }
      }
      backup();
      if (lexNumber() == State::Done) return State::Done;
      continue;
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      backup();
      if (lexNumber() == State::Done) return State::Done;
      continue;
    }
    if (isAlphaNumeric(r)) {
      backup();
      if (lexIdentifier() == State::Done) return State::Done;
      continue;
    }
    // Other printable ASCII, such as the comma, becomes an item of its own; control characters and
    // U+FFFD are errors.
    if (r < 0x80 && r >= 0x20 && r != 0x7f) {
      emit(ItemType::Char);
      continue;
    }
    return errorf("unrecognized character in action: " + goRuneU(r));
  }
}

Lexer::State Lexer::lexSpace() {
  int numSpaces = 0;
  while (isSpace(peek())) {
    next();
    ++numSpaces;
  }
  // pos_ - 1 is the last space read. If it begins a closing trim marker it is given back: of the
  // two spaces in "x  -}}" one becomes the Space item and the other stays with the marker.
  std::string_view rest = in_.substr(pos_ - 1);
  if (hasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    backup();
    if (numSpaces == 1) return State::RightDelim;
  }
  emit(ItemType::Space);
  return State::InsideAction;
}

Lexer::State Lexer::lexIdentifier() {
  for (;;) {
    char32_t r = next();
    if (isAlphaNumeric(r)) continue;
    backup();
    std::string_view word = in_.substr(start_, pos_ - start_);
    // A word must be followed by a terminator: a+b fails at the plus sign with "bad character
    // U+002B '+'".
    if (!atTerminator()) return errorf("bad character " + goRuneU(r));
    ItemType k = keyword(word);
    if (k != ItemType::Error && k > ItemType::Keyword) {
      // Where the caller does not allow them, break and continue are ordinary identifiers.
      if ((k == ItemType::Break && !breakOK_) || (k == ItemType::Continue && !continueOK_))
        emit(ItemType::Identifier);
      else
        emit(k);
    } else if (word[0] == '.') {
      emit(ItemType::Field);
    } else if (word == "true" || word == "false") {
      emit(ItemType::Bool);
    } else {
      emit(ItemType::Identifier);
    }
    return State::InsideAction;
  }
}

// Runs with the leading dot or $ already consumed, so the item includes it. If nothing follows,
// that one character is the whole item: Dot or a bare variable.
Lexer::State Lexer::lexFieldOrVariable(ItemType t) {
  if (atTerminator()) {
    emit(t == ItemType::Variable ? ItemType::Variable : ItemType::Dot);
    return State::InsideAction;
  }
  char32_t r;
  for (;;) {
    r = next();
    if (!isAlphaNumeric(r)) {
      backup();
      break;
    }
  }
  // A colon ends a name but an equals sign does not: $x:=1 is accepted, while $x=1 fails at the =.
  if (!atTerminator()) return errorf("bad character " + goRuneU(r));
  emit(t);
  return State::InsideAction;
}

// Looks only at the next byte or at }}, and consumes nothing. The end of input counts as a
// terminator, so an unfinished action is reported by lexInsideAction and not as a bad character.
bool Lexer::atTerminator() const {
  if (pos_ >= in_.size()) return true;
  char c = in_[pos_];
  if (isSpace(static_cast<unsigned char>(c))) return true;
  switch (c) {
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      break;
  }
  return in_.substr(pos_).starts_with(kRightDelim);
}

Lexer::State Lexer::lexChar() {
  for (;;) {
    char32_t r = next();
    // The character after a backslash is skipped without being interpreted, so that \' does not
    // end the constant. Escapes stay in the item as written.
    if (r == '\\') {
      char32_t e = next();
      if (e != kEOF && e != '\n') continue;
      return errorf("unterminated character constant");
    }
    if (r == kEOF || r == '\n') return errorf("unterminated character constant");
    if (r == '\'') break;
  }
  emit(ItemType::CharConstant);
  return State::InsideAction;
}

Lexer::State Lexer::lexNumber() {
  if (!scanNumber())
    return errorf("bad number syntax: " + goQuote(in_.substr(start_, pos_ - start_)));
  char32_t sign = peek();
  if (sign == '+' || sign == '-') {
    // The second scan goes on from the same start_, so both parts form one item: 1+2i is a
    // Complex, while 1+2 is an error for want of the final i.
    if (!scanNumber() || in_[pos_ - 1] != 'i')
      return errorf("bad number syntax: " + goQuote(in_.substr(start_, pos_ - start_)));
    emit(ItemType::Complex);
  } else {
    emit(ItemType::Number);
  }
  return State::InsideAction;
}

// Consumes a number by its shape, without working out its value. The prefix picks the digit set,
// with _ allowed as a separator, and a leading sign, a fraction and a final i are optional.
bool Lexer::scanNumber() {
  accept("+-");
  std::string_view digits = "0123456789_";
  if (accept("0")) {
    if (accept("xX"))
      digits = "0123456789abcdefABCDEF_";
    else if (accept("oO"))
      digits = "01234567_";
    else if (accept("bB"))
      digits = "01_";
  }
  acceptRun(digits);
  if (accept(".")) acceptRun(digits);
  // The length of the digit set tells the base: 11 characters mean decimal, 23 mean hexadecimal.
  // In hexadecimal e is a digit already, so the exponent is marked by p, as in 0x1p-3.
  if (digits.size() == 11 && accept("eE")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  if (digits.size() == 23 && accept("pP")) {
    accept("+-");
    acceptRun("0123456789_");
  }
  accept("i");
  // The offending character is consumed so that the error shows it: 3k is reported as "3k" and not
  // as "3".
  if (isAlphaNumeric(peek())) {
    next();
    return false;
  }
  return true;
}

Lexer::State Lexer::lexQuote() {
  for (;;) {
    char32_t r = next();
    // An escaped quote must not end the string, so the character after a backslash is passed over.
    // A line feed or the end of input is an error even there.
    if (r == '\\') {
      char32_t e = next();
      if (e != kEOF && e != '\n') continue;
      return errorf("unterminated quoted string");
    }
    if (r == kEOF || r == '\n') return errorf("unterminated quoted string");
    if (r == '"') break;
  }
  emit(ItemType::String);
  return State::InsideAction;
}

// A backslash has no meaning here and line feeds are allowed, with next keeping the line count;
// only the end of input is an error.
Lexer::State Lexer::lexRawQuote() {
  for (;;) {
    char32_t r = next();
    if (r == kEOF) return errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  emit(ItemType::RawString);
  return State::InsideAction;
}

}  // namespace tmpl
