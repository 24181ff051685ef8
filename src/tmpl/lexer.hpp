// The template lexer: splits text into text runs and the tokens of actions. It scans the
// whole input up front into a vector; tokens refer into the input text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tmpl {

enum class ItemType : std::uint8_t {
  Error,
  Bool,
  Char,
  CharConstant,
  Complex,
  Assign,
  Declare,
  EndOfFile,
  Field,
  Identifier,
  LeftDelim,
  LeftParen,
  Number,
  Pipe,
  RawString,
  RightDelim,
  RightParen,
  Space,
  String,
  Text,
  Variable,
  Keyword,  // marker: the ones below are keywords
  Block,
  Break,
  Continue,
  Dot,
  Define,
  Else,
  End,
  If,
  Nil,
  Range,
  Template,
  With,
};

struct Item {
  ItemType type;
  int pos;
  std::string_view val;  // for Error: the message (owned by the lexer)
  int line;
};

// Go's item.String(), used in "unexpected ..." messages.
std::string describeItem(const Item& item);

class Lexer {
 public:
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;
  // breakOK/continueOK are false when the function table defines "break"/"continue".
  Lexer(std::string_view input, bool breakOK, bool continueOK);
  const std::vector<Item>& items() const { return items_; }

 private:
  enum class State : std::uint8_t { Text, LeftDelim, Comment, RightDelim, InsideAction, Done };

  State lexText();
  State lexLeftDelim();
  State lexComment();
  State lexRightDelim();
  State lexInsideAction();
  State lexSpace();
  State lexIdentifier();
  State lexFieldOrVariable(ItemType t);
  State lexChar();
  State lexNumber();
  State lexQuote();
  State lexRawQuote();
  bool scanNumber();
  bool atTerminator() const;
  bool atRightDelim(bool& trim) const;

  char32_t next();
  char32_t peek();
  void backup();
  bool accept(std::string_view valid);
  void acceptRun(std::string_view valid);
  void emit(ItemType t);
  void ignore();
  State errorf(std::string msg);

  std::string_view in_;
  bool breakOK_, continueOK_;
  std::size_t pos_ = 0, start_ = 0;
  std::size_t lastWidth_ = 0;
  bool atEOF_ = false;
  int line_ = 1, startLine_ = 1;
  int parenDepth_ = 0;
  std::vector<Item> items_;
  std::string errorText_;  // the one error message; the Error item views it
};

// Go rune helpers shared with the parser.
char32_t decodeRune(std::string_view s, std::size_t i, std::size_t& width);
void appendRune(std::string& out, char32_t r);
// Go's %q of a string (strconv.Quote).
std::string goQuote(std::string_view s);
// Go's %#U of a rune.
std::string goRuneU(char32_t r);
// Go's strconv.ErrSyntax text, the error of both functions below.
inline constexpr std::string_view kInvalidSyntax = "invalid syntax";
// strconv.Unquote for "..." , `...` and '...' literals.
std::expected<std::string, std::string> goUnquote(std::string_view lit);
// strconv.UnquoteChar: one character decoded at s[i], and the index after it.
struct UnquotedChar {
  std::string text;
  std::size_t next;
};
std::expected<UnquotedChar, std::string> goUnquoteChar(std::string_view s, std::size_t i,
                                                       char quote);

}  // namespace tmpl
