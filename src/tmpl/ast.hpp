// Parse trees of the template language. Nodes are owned by their parent through
// unique_ptr; a Tree owns its root and shares the source text for error positions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tmpl/value.hpp"

namespace tmpl::ast {

// The tag says which struct a Node really is, and code such as isEmptyTree casts on it without a
// run-time check, so a constructor must pass the right one. If, Range and With share BranchNode;
// Break and Continue share LoopControlNode.
enum class NodeType : std::uint8_t {
  Text,
  Action,
  If,
  Range,
  With,
  Template,
  Break,
  Continue,
  List,
  Pipe,
  Command,
  Field,
  Chain,
  Variable,
  Identifier,
  Dot,
  Nil,
  Bool,
  Number,
  String,
};

struct Tree;

// Base of the tree nodes. Plain copying is deleted because children are held by unique_ptr; copy()
// is the way to duplicate a node, and it takes the whole subtree along.
struct Node {
  NodeType type;
  int pos = 0;  // byte offset in the source text
  explicit Node(NodeType t, int p) : type(t), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Appends to out without clearing it, which lets a parent pass one string down through its
  // children; str() starts from an empty one.
  virtual void writeTo(std::string& out) const = 0;
  virtual std::unique_ptr<Node> copy() const = 0;
  std::string str() const {
    std::string s;
    writeTo(s);
    return s;
  }
};
using NodePtr = std::unique_ptr<Node>;

// A sequence of nodes written one after another with nothing in between; it serves as a template's
// root and as the body of a branch.
struct ListNode final : Node {
  std::vector<NodePtr> nodes;
  explicit ListNode(int p) : Node(NodeType::List, p) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override { return copyList(); }
  // Same copy as copy(), but typed, for owners that hold a ListNode pointer.
  std::unique_ptr<ListNode> copyList() const;
};

struct TextNode final : Node {
  std::string text;
  TextNode(int p, std::string t) : Node(NodeType::Text, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::unique_ptr<Node> copy() const override { return std::make_unique<TextNode>(pos, text); }
};

// The name keeps its "$" and the fields carry no dots: {"$x", "Name"} is written "$x.Name".
struct VariableNode final : Node {
  std::vector<std::string> ident;  // "$x", then fields
  VariableNode(int p, std::vector<std::string> id)
      : Node(NodeType::Variable, p), ident(std::move(id)) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override { return std::make_unique<VariableNode>(pos, ident); }
};

// One stage of a pipeline: its args are written with single spaces between them. They must not be
// null, since writing and copying follow each pointer.
struct CommandNode final : Node {
  std::vector<NodePtr> args;
  explicit CommandNode(int p) : Node(NodeType::Command, p) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override;
};

// Commands joined by "|", optionally after declared variables: two decl entries and one command
// give "$i, $v := .Items". An empty decl means a plain pipeline.
struct PipeNode final : Node {
  int line = 0;
  bool isAssign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
  PipeNode(int p, int l) : Node(NodeType::Pipe, p), line(l) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override { return copyPipe(); }
  std::unique_ptr<PipeNode> copyPipe() const;
};

// The pipe must not be null here, unlike in TemplateNode: both writeTo and copy follow it
// unchecked.
struct ActionNode final : Node {
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
  ActionNode(int p, int l, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::Action, p), line(l), pipe(std::move(pp)) {}
  void writeTo(std::string& out) const override {
    out += "{{";
    pipe->writeTo(out);
    out += "}}";
  }
  std::unique_ptr<Node> copy() const override {
    return std::make_unique<ActionNode>(pos, line, pipe->copyPipe());
  }
};

// Built-in functions, resolved at parse time; escapers are added by the escaper only.
enum class Builtin : std::uint8_t {
  // What an IdentifierNode holds until a built-in is set on it.
  None,
  And,
  Or,
  Not,
  Len,
  Index,
  Slice,
  Print,
  Printf,
  Println,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  Html,
  Js,
  Urlquery,
  Call,
  // Inserted by the contextual escaper.
  EvalArgs,
  AttrEscaper,
  CommentEscaper,
  CssEscaper,
  CssValueFilter,
  HtmlNameFilter,
  HtmlEscaper,
  JsRegexpEscaper,
  JsStrEscaper,
  JsTmplLitEscaper,
  JsValEscaper,
  NospaceEscaper,
  RcdataEscaper,
  SrcsetEscaper,
  UrlEscaper,
  UrlFilter,
  UrlNormalizer,
};

// The constructor takes the name alone; builtin and func are filled in afterwards. Copying must
// therefore carry both over, or the copy would be an unresolved name.
struct IdentifierNode final : Node {
  std::string ident;
  Builtin builtin = Builtin::None;
  const Function* func = nullptr;  // user function, owned by the template set
  IdentifierNode(int p, std::string id) : Node(NodeType::Identifier, p), ident(std::move(id)) {}
  void writeTo(std::string& out) const override { out += ident; }
  std::unique_ptr<Node> copy() const override {
    auto n = std::make_unique<IdentifierNode>(pos, ident);
    n->builtin = builtin;
    // The pointer is shared, not cloned, so a copied tree also depends on the function's owner
    // staying alive.
    n->func = func;
    return n;
  }
};

struct DotNode final : Node {
  explicit DotNode(int p) : Node(NodeType::Dot, p) {}
  void writeTo(std::string& out) const override { out += '.'; }
  std::unique_ptr<Node> copy() const override { return std::make_unique<DotNode>(pos); }
};

struct NilNode final : Node {
  explicit NilNode(int p) : Node(NodeType::Nil, p) {}
  void writeTo(std::string& out) const override { out += "nil"; }
  std::unique_ptr<Node> copy() const override { return std::make_unique<NilNode>(pos); }
};

// Names are stored without dots and each is written with one in front: {"User", "Name"} gives
// ".User.Name". VariableNode differs in having no leading dot.
struct FieldNode final : Node {
  std::vector<std::string> ident;
  FieldNode(int p, std::vector<std::string> id) : Node(NodeType::Field, p), ident(std::move(id)) {}
  void writeTo(std::string& out) const override {
    for (const auto& s : ident) {
      out += '.';
      out += s;
    }
  }
  std::unique_ptr<Node> copy() const override { return std::make_unique<FieldNode>(pos, ident); }
};

// Field access on the result of another node, for example a parenthesised pipeline followed by
// ".Name". The names in field carry no dots, and node must not be null.
struct ChainNode final : Node {
  NodePtr node;
  std::vector<std::string> field;
  ChainNode(int p, NodePtr n) : Node(NodeType::Chain, p), node(std::move(n)) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override {
    auto n = std::make_unique<ChainNode>(pos, node->copy());
    n->field = field;
    return n;
  }
};

struct BoolNode final : Node {
  bool value;
  BoolNode(int p, bool v) : Node(NodeType::Bool, p), value(v) {}
  void writeTo(std::string& out) const override { out += value ? "true" : "false"; }
  std::unique_ptr<Node> copy() const override { return std::make_unique<BoolNode>(pos, value); }
};

// A numeric constant that keeps its source spelling for writeTo, so "0x10" is written back as
// "0x10" whatever the values hold. The three flags are independent, so one constant can be marked
// as more than one kind.
struct NumberNode final : Node {
  bool isInt = false, isUint = false, isFloat = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  std::string text;
  NumberNode(int p, std::string t) : Node(NodeType::Number, p), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += text; }
  std::unique_ptr<Node> copy() const override {
    // The constructor sets the text only, so flags and values are copied one by one; a field added
    // to the struct must be added here too, or copies lose it.
    auto n = std::make_unique<NumberNode>(pos, text);
    n->isInt = isInt;
    n->isUint = isUint;
    n->isFloat = isFloat;
    n->i = i;
    n->u = u;
    n->f = f;
    return n;
  }
};

// writeTo emits quoted and ignores text, so changing text alone does not show in the written
// template.
struct StringNode final : Node {
  std::string quoted;
  std::string text;
  StringNode(int p, std::string q, std::string t)
      : Node(NodeType::String, p), quoted(std::move(q)), text(std::move(t)) {}
  void writeTo(std::string& out) const override { out += quoted; }
  std::unique_ptr<Node> copy() const override {
    return std::make_unique<StringNode>(pos, quoted, text);
  }
};

// if, range and with.
struct BranchNode final : Node {
  // Here pipe and list must be set before writeTo or copy runs, as both follow them unchecked; the
  // constructor leaves them null.
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  // Null when there is no else branch.
  std::unique_ptr<ListNode> elseList;
  // Pass If, Range or With only: writeTo names any type other than the first two "with".
  BranchNode(NodeType t, int p, int l) : Node(t, p), line(l) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override;
};

struct TemplateNode final : Node {
  int line = 0;
  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
  TemplateNode(int p, int l, std::string n, std::unique_ptr<PipeNode> pp)
      : Node(NodeType::Template, p), line(l), name(std::move(n)), pipe(std::move(pp)) {}
  void writeTo(std::string& out) const override;
  std::unique_ptr<Node> copy() const override {
    // A null pipe stays null in the copy, which keeps a call without an argument apart from one
    // with it.
    return std::make_unique<TemplateNode>(pos, line, name, pipe ? pipe->copyPipe() : nullptr);
  }
};

// break and continue.
struct LoopControlNode final : Node {
  int line = 0;
  // Expects Break or Continue; any type other than Break is written as "{{continue}}".
  LoopControlNode(NodeType t, int p, int l) : Node(t, p), line(l) {}
  void writeTo(std::string& out) const override {
    out += type == NodeType::Break ? "{{break}}" : "{{continue}}";
  }
  std::unique_ptr<Node> copy() const override {
    return std::make_unique<LoopControlNode>(type, pos, line);
  }
};

// One named template: its body and where it came from.
struct Tree {
  std::string name;       // the template's name
  std::string parseName;  // name of the template whose text held it (for error positions)
  // The offsets in the nodes' pos refer to this text. It is shared so that trees from the same
  // source need not each hold a copy, and it may be null, in which case positions fall back to
  // fixed values.
  std::shared_ptr<const std::string> text;
  // The unique_ptr makes a Tree movable but not copyable; a second tree needs root->copyList().
  std::unique_ptr<ListNode> root;

  // Line and column of a byte offset, as "parseName:line:col".
  std::string location(int pos) const;
  // Counts newlines from the start of the text on each call, so the cost grows with the offset.
  int lineOf(int pos) const;
};

// True when a body holds nothing but white space (Go's IsEmptyTree).
bool isEmptyTree(const Node* n);

}  // namespace tmpl::ast
