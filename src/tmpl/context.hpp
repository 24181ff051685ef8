// The HTML parser state at a point of a template, and the transition functions that
// move it over template text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmpl::ast {
struct Node;
}

namespace tmpl::esc {

enum class State : std::uint8_t {
  Text,
  Tag,
  AttrName,
  AfterName,
  BeforeValue,
  HTMLCmt,
  RCDATA,
  Attr,
  URL,
  Srcset,
  JS,
  JSDqStr,
  JSSqStr,
  JSTmplLit,
  JSRegexp,
  JSBlockCmt,
  JSLineCmt,
  JSHTMLOpenCmt,
  JSHTMLCloseCmt,
  CSS,
  CSSDqStr,
  CSSSqStr,
  CSSDqURL,
  CSSSqURL,
  CSSURL,
  CSSBlockCmt,
  CSSLineCmt,
  Error,
  Dead,
};

enum class Delim : std::uint8_t { None, DoubleQuote, SingleQuote, SpaceOrTagEnd };
enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };
enum class Attr : std::uint8_t { None, Script, ScriptType, Style, URL, Srcset };
enum class Element : std::uint8_t { None, Script, Style, Textarea, Title };

// An escaping failure. Where it happened is either a node location ("name:line:col"),
// or a template name and line.
struct Error {
  std::string description;
  std::string location;
  std::string name;
  int line = 0;
  std::string message() const;
};

struct Context {
  State state = State::Text;
  Delim delim = Delim::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  Attr attr = Attr::None;
  Element element = Element::None;
  // Open "${" substitutions of JS template literals, with the brace depth inside each.
  std::vector<int> jsBraceDepth;
  const ast::Node* node = nullptr;  // the break/continue that produced this context
  std::shared_ptr<Error> err;

  bool eq(const Context& d) const {
    return state == d.state && delim == d.delim && urlPart == d.urlPart && jsCtx == d.jsCtx &&
           attr == d.attr && element == d.element && jsBraceDepth == d.jsBraceDepth && err == d.err;
  }
  std::string str() const;
  std::string mangle(const std::string& templateName) const;
};

bool isComment(State s);
bool isInTag(State s);

// Context after reading a prefix of s; returns the new context and the bytes consumed.
std::pair<Context, std::size_t> contextAfterText(const Context& c, std::string_view s);
// One transition step in state st (used by stripTags).
std::pair<Context, std::size_t> transition(const Context& c, std::string_view s);

std::string_view delimEnds(Delim d);
std::shared_ptr<Error> makeError(std::string description);

}  // namespace tmpl::esc
