#include "tmpl/parser.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>

#include "tmpl/lexer.hpp"

namespace tmpl {

using namespace ast;

namespace {

// Bounds nesting of parentheses and control structures so hostile input cannot
// exhaust the stack.
constexpr int kMaxNesting = 300;

struct ParseError {
  std::string message;
};

// Go's strconv.ParseUint/ParseInt with base 0 (prefixes, underscores).
bool parseGoUint(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  int base = 10;
  std::size_t i = 0;
  bool prefixed = false;
  if (s[0] == '0' && s.size() > 1) {
    char c = s[1];
    if (c == 'x' || c == 'X') {
      base = 16, i = 2, prefixed = true;
    } else if (c == 'o' || c == 'O') {
      base = 8, i = 2, prefixed = true;
    } else if (c == 'b' || c == 'B') {
      base = 2, i = 2, prefixed = true;
    } else {
      base = 8, i = 1, prefixed = true;  // leading 0: octal, the 0 counts as a digit
    }
  }
  // Underscores only between digits (or right after a base prefix).
  char last = prefixed ? '_' : '!';
  if (prefixed && base == 8 && i == 1) last = '0';
  std::uint64_t v = 0;
  bool any = (base == 8 && i == 1);
  bool sawUnderscore = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      if (last == '_' && !(prefixed && i == 2 && base != 8)) {
        if (!(prefixed && i == 2)) return false;
      }
      if (last != '_' && !(last >= '0' && last <= '9') && !(last >= 'a' && last <= 'f') &&
          !(last >= 'A' && last <= 'F'))
        return false;
      sawUnderscore = true;
      last = '_';
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return false;
    if (d >= base) return false;
    if (v > (UINT64_MAX - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base))
      return false;
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    any = true;
    last = c;
  }
  if (!any || last == '_') return false;
  (void)sawUnderscore;
  out = v;
  return true;
}

bool parseGoInt(std::string_view s, std::int64_t& out) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t u;
  if (!parseGoUint(s, u)) return false;
  if (neg) {
    if (u > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<std::int64_t>(0 - u);
  } else {
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = static_cast<std::int64_t>(u);
  }
  return true;
}

// Go's strconv.ParseFloat(s, 64): decimal or hexadecimal (with p exponent).
bool parseGoFloat(std::string_view s, double& out) {
  std::string clean;
  clean.reserve(s.size());
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  bool hex = body.size() > 1 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X');
  if (body.empty()) return false;
  // Underscores are allowed only with a base prefix or between digits; keep it simple:
  // allow them between hex/decimal digits.
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      bool okPrev = i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1]));
      bool okNext = i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]));
      if (!okPrev && !(i > 0 && (s[i - 1] == 'x' || s[i - 1] == 'X'))) return false;
      if (!okNext) return false;
      continue;
    }
    clean += c;
  }
  bool hasP = clean.find_first_of("pP") != std::string::npos;
  if (hex && !hasP) return false;
  if (!hex && hasP) return false;
  for (char c : clean) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E' ||
              (hex && std::isxdigit(static_cast<unsigned char>(c))) ||
              (hex && (c == 'x' || c == 'X' || c == 'p' || c == 'P'));
    if (!ok) return false;
  }
  const char* b = clean.c_str();
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(b, &end);
  if (end != b + clean.size() || end == b) return false;
  if (errno == ERANGE && std::isinf(v)) return false;
  out = v;
  return true;
}

class Parser {
 public:
  Parser(std::string_view name, std::shared_ptr<const std::string> text, const FuncMap& funcs)
      : text_(std::move(text)),
        funcs_(funcs),
        lex_(*text_, funcs.find("break") == funcs.end(), funcs.find("continue") == funcs.end()),
        parseName_(name) {}

  std::vector<std::unique_ptr<Tree>> run(std::string_view name) {
    auto t = newTree(std::string(name));
    TreeState saved = enterTree();
    t->root = std::make_unique<ListNode>(peek().pos);
    while (peek().type != ItemType::EndOfFile) {
      if (peek().type == ItemType::LeftDelim) {
        Item delim = next();
        if (nextNonSpace().type == ItemType::Define) {
          parseDefinition();
          continue;
        }
        backup2(delim);
      }
      NodePtr n = textOrAction();
      if (isEndOrElse(n.get())) errorf("unexpected " + describeControl(n.get()));
      t->root->nodes.push_back(std::move(n));
    }
    leaveTree(saved);
    add(std::move(t));
    // The body comes first, then definitions in completion order.
    std::vector<std::unique_ptr<Tree>> out;
    out.reserve(set_.size());
    for (auto& name2 : order_) {
      auto it = set_.find(name2);
      if (it != set_.end() && it->second) out.push_back(std::move(it->second));
    }
    return out;
  }

 private:
  // Sentinel node types for {{end}} and {{else}} while parsing lists.
  struct EndNode final : Node {
    explicit EndNode(int p) : Node(NodeType::Nil, p) {}
    void writeTo(std::string& out) const override { out += "{{end}}"; }
    NodePtr copy() const override { return std::make_unique<EndNode>(pos); }
  };
  struct ElseNode final : Node {
    int line;
    ElseNode(int p, int l) : Node(NodeType::Nil, p), line(l) {}
    void writeTo(std::string& out) const override { out += "{{else}}"; }
    NodePtr copy() const override { return std::make_unique<ElseNode>(pos, line); }
  };
  static bool isEnd(const Node* n) { return dynamic_cast<const EndNode*>(n) != nullptr; }
  static bool isElse(const Node* n) { return dynamic_cast<const ElseNode*>(n) != nullptr; }
  static bool isEndOrElse(const Node* n) { return isEnd(n) || isElse(n); }
  static std::string describeControl(const Node* n) { return n->str(); }

  struct TreeState {
    std::vector<std::string> vars;
    int rangeDepth;
  };
  TreeState enterTree() {
    TreeState s{std::move(vars_), rangeDepth_};
    vars_ = {"$"};
    rangeDepth_ = 0;
    return s;
  }
  void leaveTree(TreeState& s) {
    vars_ = std::move(s.vars);
    rangeDepth_ = s.rangeDepth;
  }

  std::unique_ptr<Tree> newTree(std::string name) {
    auto t = std::make_unique<Tree>();
    t->name = std::move(name);
    t->parseName = parseName_;
    t->text = text_;
    return t;
  }

  // Go's Tree.add within one parse: an empty later definition keeps the earlier one,
  // two non-empty ones are an error.
  void add(std::unique_ptr<Tree> t) {
    auto it = set_.find(t->name);
    if (it == set_.end() || !it->second || isEmptyTree(it->second->root.get())) {
      if (it == set_.end()) {
        order_.push_back(t->name);
        set_.emplace(t->name, std::move(t));
      } else {
        it->second = std::move(t);
      }
      return;
    }
    if (!isEmptyTree(t->root.get()))
      errorf("template: multiple definition of template " + goQuote(t->name));
  }

  [[noreturn]] void errorf(const std::string& msg) {
    throw ParseError{"template: " + parseName_ + ":" + std::to_string(token_[0].line) + ": " + msg};
  }

  const Item& rawNext() {
    const auto& items = lex_.items();
    if (idx_ < items.size()) return items[idx_++];
    return items.back();  // EOF or error repeats
  }
  Item next() {
    if (peekCount_ > 0)
      --peekCount_;
    else
      token_[0] = rawNext();
    return token_[peekCount_];
  }
  void backup() { ++peekCount_; }
  void backup2(const Item& t1) {
    token_[1] = t1;
    peekCount_ = 2;
  }
  void backup3(const Item& t2, const Item& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peekCount_ = 3;
  }
  Item peek() {
    if (peekCount_ > 0) return token_[peekCount_ - 1];
    peekCount_ = 1;
    token_[0] = rawNext();
    return token_[0];
  }
  Item nextNonSpace() {
    Item t;
    for (;;) {
      t = next();
      if (t.type != ItemType::Space) break;
    }
    return t;
  }
  Item peekNonSpace() {
    Item t = nextNonSpace();
    backup();
    return t;
  }
  Item expect(ItemType want, const std::string& context) {
    Item t = nextNonSpace();
    if (t.type != want) unexpected(t, context);
    return t;
  }
  [[noreturn]] void unexpected(const Item& t, const std::string& context) {
    if (t.type == ItemType::Error) {
      std::string extra;
      if (actionLine_ != 0 && actionLine_ != t.line) {
        extra = " in action started at " + parseName_ + ":" + std::to_string(actionLine_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string_view(" in action").size());
      }
      errorf(std::string(t.val) + extra);
    }
    errorf("unexpected " + describeItem(t) + " in " + context);
  }

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& pp) : p(pp) {
      if (++p.depth_ > kMaxNesting) p.errorf("template nesting too deep");
    }
    ~DepthGuard() { --p.depth_; }
  };

  void parseDefinition() {
    const std::string context = "define clause";
    Item name = nextNonSpace();
    if (name.type != ItemType::String && name.type != ItemType::RawString)
      unexpected(name, context);
    auto unquoted = goUnquote(name.val);
    if (!unquoted) errorf(unquoted.error());
    std::string tname = std::move(*unquoted);
    expect(ItemType::RightDelim, context);
    auto t = newTree(tname);
    TreeState saved = enterTree();
    auto [list, end] = itemList();
    if (!isEnd(end.get())) errorf("unexpected " + describeControl(end.get()) + " in " + context);
    t->root = std::move(list);
    leaveTree(saved);
    add(std::move(t));
  }

  std::pair<std::unique_ptr<ListNode>, NodePtr> itemList() {
    DepthGuard g(*this);
    auto list = std::make_unique<ListNode>(peekNonSpace().pos);
    while (peekNonSpace().type != ItemType::EndOfFile) {
      NodePtr n = textOrAction();
      if (isEndOrElse(n.get())) return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    errorf("unexpected EOF");
  }

  NodePtr textOrAction() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::Text:
        return std::make_unique<TextNode>(t.pos, std::string(t.val));
      case ItemType::LeftDelim: {
        actionLine_ = t.line;
        NodePtr n = action();
        actionLine_ = 0;
        return n;
      }
      default:
        unexpected(t, "input");
    }
  }

  NodePtr action() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::Block:
        return blockControl();
      case ItemType::Break:
        return loopControl(t, NodeType::Break, "{{break}}");
      case ItemType::Continue:
        return loopControl(t, NodeType::Continue, "{{continue}}");
      case ItemType::Else:
        return elseControl();
      case ItemType::End:
        return std::make_unique<EndNode>(expect(ItemType::RightDelim, "end").pos);
      case ItemType::If:
        return branchControl(NodeType::If, true, "if");
      case ItemType::Range:
        return branchControl(NodeType::Range, false, "range");
      case ItemType::Template:
        return templateControl();
      case ItemType::With:
        return branchControl(NodeType::With, false, "with");
      default:
        break;
    }
    backup();
    Item tok = peek();
    auto pipe = pipeline("command", ItemType::RightDelim);
    return std::make_unique<ActionNode>(tok.pos, tok.line, std::move(pipe));
  }

  NodePtr loopControl(const Item& t, NodeType type, const std::string& ctx) {
    Item tok = nextNonSpace();
    if (tok.type != ItemType::RightDelim) unexpected(tok, ctx);
    if (rangeDepth_ == 0) errorf(ctx + " outside {{range}}");
    return std::make_unique<LoopControlNode>(type, t.pos, t.line);
  }

  std::unique_ptr<PipeNode> pipeline(const std::string& context, ItemType end) {
    DepthGuard g(*this);
    Item tok = peekNonSpace();
    auto pipe = std::make_unique<PipeNode>(tok.pos, tok.line);
  decls:
    if (Item v = peekNonSpace(); v.type == ItemType::Variable) {
      next();
      Item tokenAfterVariable = peek();
      Item nx = peekNonSpace();
      if (nx.type == ItemType::Assign || nx.type == ItemType::Declare) {
        pipe->isAssign = nx.type == ItemType::Assign;
        nextNonSpace();
        pipe->decl.push_back(newVariable(v.pos, v.val));
        vars_.emplace_back(v.val);
      } else if (nx.type == ItemType::Char && nx.val == ",") {
        nextNonSpace();
        pipe->decl.push_back(newVariable(v.pos, v.val));
        vars_.emplace_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          switch (peekNonSpace().type) {
            case ItemType::Variable:
            case ItemType::RightDelim:
            case ItemType::RightParen:
              goto decls;
            default:
              errorf("range can only initialize variables");
          }
        }
        errorf("too many declarations in " + context);
      } else if (tokenAfterVariable.type == ItemType::Space) {
        backup3(v, tokenAfterVariable);
      } else {
        backup2(v);
      }
    }
    for (;;) {
      Item t = nextNonSpace();
      if (t.type == end) {
        checkPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case ItemType::Bool:
        case ItemType::CharConstant:
        case ItemType::Complex:
        case ItemType::Dot:
        case ItemType::Field:
        case ItemType::Identifier:
        case ItemType::Number:
        case ItemType::Nil:
        case ItemType::RawString:
        case ItemType::String:
        case ItemType::Variable:
        case ItemType::LeftParen:
          backup();
          pipe->cmds.push_back(command());
          break;
        default:
          unexpected(t, context);
      }
    }
  }

  void checkPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) errorf("missing value for " + context);
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::Bool:
        case NodeType::Dot:
        case NodeType::Nil:
        case NodeType::Number:
        case NodeType::String:
          errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  NodePtr branchControl(NodeType type, bool allowElseIf, const std::string& context) {
    std::size_t mark = vars_.size();
    auto pipe = pipeline(context, ItemType::RightDelim);
    if (type == NodeType::Range) ++rangeDepth_;
    auto [list, nx] = itemList();
    if (type == NodeType::Range) --rangeDepth_;
    std::unique_ptr<ListNode> elseList;
    if (isElse(nx.get())) {
      bool done = false;
      if (allowElseIf && peek().type == ItemType::If) {
        next();
        elseList = std::make_unique<ListNode>(nx->pos);
        elseList->nodes.push_back(branchControl(NodeType::If, true, "if"));
        done = true;
      }
      if (!done) {
        auto [el, nx2] = itemList();
        if (!isEnd(nx2.get())) errorf("expected end; found " + describeControl(nx2.get()));
        elseList = std::move(el);
      }
    }
    vars_.resize(mark);
    auto b = std::make_unique<BranchNode>(type, pipe->pos, pipe->line);
    b->pipe = std::move(pipe);
    b->list = std::move(list);
    b->elseList = std::move(elseList);
    return b;
  }

  NodePtr elseControl() {
    Item p = peekNonSpace();
    if (p.type == ItemType::If) return std::make_unique<ElseNode>(p.pos, p.line);
    Item t = expect(ItemType::RightDelim, "else");
    return std::make_unique<ElseNode>(t.pos, t.line);
  }

  std::string parseTemplateName(const Item& t, const std::string& context) {
    if (t.type != ItemType::String && t.type != ItemType::RawString) unexpected(t, context);
    auto s = goUnquote(t.val);
    if (!s) errorf(s.error());
    return std::move(*s);
  }

  NodePtr blockControl() {
    const std::string context = "block clause";
    Item t = nextNonSpace();
    std::string name = parseTemplateName(t, context);
    auto pipe = pipeline(context, ItemType::RightDelim);
    auto block = newTree(name);
    TreeState saved = enterTree();
    auto [list, end] = itemList();
    if (!isEnd(end.get())) errorf("unexpected " + describeControl(end.get()) + " in " + context);
    block->root = std::move(list);
    leaveTree(saved);
    add(std::move(block));
    return std::make_unique<TemplateNode>(t.pos, t.line, name, std::move(pipe));
  }

  NodePtr templateControl() {
    const std::string context = "template clause";
    Item t = nextNonSpace();
    std::string name = parseTemplateName(t, context);
    std::unique_ptr<PipeNode> pipe;
    if (nextNonSpace().type != ItemType::RightDelim) {
      backup();
      pipe = pipeline(context, ItemType::RightDelim);
    }
    return std::make_unique<TemplateNode>(t.pos, t.line, name, std::move(pipe));
  }

  std::unique_ptr<CommandNode> command() {
    auto cmd = std::make_unique<CommandNode>(peekNonSpace().pos);
    for (;;) {
      peekNonSpace();
      NodePtr op = operand();
      if (op) cmd->args.push_back(std::move(op));
      Item t = next();
      if (t.type == ItemType::Space) continue;
      if (t.type == ItemType::RightDelim || t.type == ItemType::RightParen) {
        backup();
      } else if (t.type != ItemType::Pipe) {
        unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) errorf("empty command");
    return cmd;
  }

  NodePtr operand() {
    NodePtr node = term();
    if (!node) return nullptr;
    if (peek().type == ItemType::Field) {
      auto chain = std::make_unique<ChainNode>(peek().pos, nullptr);
      while (peek().type == ItemType::Field) {
        Item f = next();
        chain->field.emplace_back(f.val.substr(1));
      }
      switch (node->type) {
        case NodeType::Field: {
          auto* fn = static_cast<FieldNode*>(node.get());
          std::vector<std::string> id = fn->ident;
          id.insert(id.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<FieldNode>(chain->pos, std::move(id));
        }
        case NodeType::Variable: {
          auto* vn = static_cast<VariableNode*>(node.get());
          std::vector<std::string> id = vn->ident;
          id.insert(id.end(), chain->field.begin(), chain->field.end());
          return std::make_unique<VariableNode>(chain->pos, std::move(id));
        }
        case NodeType::Bool:
        case NodeType::String:
        case NodeType::Number:
        case NodeType::Nil:
        case NodeType::Dot:
          errorf("unexpected . after term " + goQuote(node->str()));
        default:
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr term() {
    Item t = nextNonSpace();
    switch (t.type) {
      case ItemType::Identifier: {
        auto id = std::make_unique<IdentifierNode>(t.pos, std::string(t.val));
        if (auto it = funcs_.find(t.val); it != funcs_.end()) {
          id->func = &it->second;
        } else {
          id->builtin = lookupBuiltin(t.val);
          if (id->builtin == Builtin::None) errorf("function " + goQuote(t.val) + " not defined");
        }
        return id;
      }
      case ItemType::Dot:
        return std::make_unique<DotNode>(t.pos);
      case ItemType::Nil:
        return std::make_unique<NilNode>(t.pos);
      case ItemType::Variable:
        return useVar(t.pos, t.val);
      case ItemType::Field:
        return std::make_unique<FieldNode>(t.pos, splitIdent(t.val.substr(1)));
      case ItemType::Bool:
        return std::make_unique<BoolNode>(t.pos, t.val == "true");
      case ItemType::CharConstant:
      case ItemType::Complex:
      case ItemType::Number:
        return newNumber(t);
      case ItemType::LeftParen:
        return pipeline("parenthesized pipeline", ItemType::RightParen);
      case ItemType::String:
      case ItemType::RawString: {
        auto s = goUnquote(t.val);
        if (!s) errorf(s.error());
        return std::make_unique<StringNode>(t.pos, std::string(t.val), std::move(*s));
      }
      default:
        backup();
        return nullptr;
    }
  }

  static std::vector<std::string> splitIdent(std::string_view s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
      auto dot = s.find('.', start);
      if (dot == std::string_view::npos) {
        out.emplace_back(s.substr(start));
        return out;
      }
      out.emplace_back(s.substr(start, dot - start));
      start = dot + 1;
    }
  }

  std::unique_ptr<VariableNode> newVariable(int pos, std::string_view name) {
    return std::make_unique<VariableNode>(pos, splitIdent(name));
  }

  NodePtr useVar(int pos, std::string_view name) {
    auto v = newVariable(pos, name);
    for (const auto& n : vars_)
      if (n == v->ident[0]) return v;
    errorf("undefined variable " + goQuote(v->ident[0]));
  }

  NodePtr newNumber(const Item& t) {
    auto n = std::make_unique<NumberNode>(t.pos, std::string(t.val));
    std::string_view text = t.val;
    if (t.type == ItemType::CharConstant) {
      if (text.size() < 2) errorf(std::string(kInvalidSyntax));
      auto c = goUnquoteChar(text, 1, '\'');
      if (!c) errorf(c.error());
      const std::string& s = c->text;
      if (text.substr(c->next) != "'") errorf("malformed character constant: " + std::string(text));
      std::size_t w;
      char32_t r = decodeRune(s, 0, w);
      if (s.size() == 1) r = static_cast<unsigned char>(s[0]);
      n->isInt = n->isUint = n->isFloat = true;
      n->i = r;
      n->u = r;
      n->f = r;
      return n;
    }
    // Complex constants have no counterpart in our value model.
    if (t.type == ItemType::Complex || (!text.empty() && text.back() == 'i'))
      errorf("complex constants are not supported: " + std::string(text));
    std::uint64_t u;
    if (parseGoUint(text, u)) {
      n->isUint = true;
      n->u = u;
    }
    std::int64_t i;
    if (parseGoInt(text, i)) {
      n->isInt = true;
      n->i = i;
      if (i == 0) {
        n->isUint = true;
        n->u = 0;
      }
    }
    if (n->isInt) {
      n->isFloat = true;
      n->f = static_cast<double>(n->i);
    } else if (n->isUint) {
      n->isFloat = true;
      n->f = static_cast<double>(n->u);
    } else {
      double f;
      if (parseGoFloat(text, f)) {
        if (text.find_first_of(".eEpP") == std::string_view::npos)
          errorf("integer overflow: " + goQuote(text));
        n->isFloat = true;
        n->f = f;
        if (f >= -9.2233720368547758e18 && f < 9.2233720368547758e18 &&
            static_cast<double>(static_cast<std::int64_t>(f)) == f) {
          n->isInt = true;
          n->i = static_cast<std::int64_t>(f);
        }
        if (f >= 0 && f < 1.8446744073709552e19 &&
            static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
          n->isUint = true;
          n->u = static_cast<std::uint64_t>(f);
        }
      }
    }
    if (!n->isInt && !n->isUint && !n->isFloat) errorf("illegal number syntax: " + goQuote(text));
    return n;
  }

  std::shared_ptr<const std::string> text_;
  const FuncMap& funcs_;
  Lexer lex_;
  std::string parseName_;
  std::size_t idx_ = 0;
  Item token_[3]{};
  int peekCount_ = 0;
  int actionLine_ = 0;
  int rangeDepth_ = 0;
  int depth_ = 0;
  std::vector<std::string> vars_{"$"};
  std::map<std::string, std::unique_ptr<Tree>, std::less<>> set_;
  std::vector<std::string> order_;
};

}  // namespace

ast::Builtin lookupBuiltin(std::string_view name) {
  static constexpr std::pair<std::string_view, Builtin> kTable[] = {
      {"and", Builtin::And},
      {"call", Builtin::Call},
      {"eq", Builtin::Eq},
      {"ge", Builtin::Ge},
      {"gt", Builtin::Gt},
      {"html", Builtin::Html},
      {"index", Builtin::Index},
      {"js", Builtin::Js},
      {"le", Builtin::Le},
      {"len", Builtin::Len},
      {"lt", Builtin::Lt},
      {"ne", Builtin::Ne},
      {"not", Builtin::Not},
      {"or", Builtin::Or},
      {"print", Builtin::Print},
      {"printf", Builtin::Printf},
      {"println", Builtin::Println},
      {"slice", Builtin::Slice},
      {"urlquery", Builtin::Urlquery},
  };
  for (const auto& [k, v] : kTable)
    if (k == name) return v;
  return Builtin::None;
}

std::expected<std::vector<std::unique_ptr<ast::Tree>>, std::string> parseText(
    std::string_view name, std::shared_ptr<const std::string> text, const FuncMap& funcs) {
  try {
    Parser p(name, std::move(text), funcs);
    return p.run(name);
  } catch (const ParseError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace tmpl
