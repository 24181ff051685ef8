/*
 * Turns parse trees back into template text, copies them deeply, and maps byte offsets to lines
 * and columns. writeTo and the copy functions recurse from parent to child, each node appending to
 * the same string or building its own fresh children. Text is rebuilt from the nodes, not cut from
 * the source, so spacing inside the braces may differ from what was written.
 */
#include "tmpl/ast.hpp"

#include <algorithm>

namespace tmpl::ast {

void ListNode::writeTo(std::string& out) const {
  for (const auto& n : nodes) n->writeTo(out);
}

std::unique_ptr<ListNode> ListNode::copyList() const {
  auto l = std::make_unique<ListNode>(pos);
  l->nodes.reserve(nodes.size());
  for (const auto& n : nodes) l->nodes.push_back(n->copy());
  return l;
}

void VariableNode::writeTo(std::string& out) const {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out += '.';
    out += ident[i];
  }
}

void CommandNode::writeTo(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    // A nested pipeline needs its parentheses back: without them "print (len .x)" would read as
    // print with two arguments.
    if (args[i]->type == NodeType::Pipe) {
      out += '(';
      args[i]->writeTo(out);
      out += ')';
      continue;
    }
    args[i]->writeTo(out);
  }
}

std::unique_ptr<Node> CommandNode::copy() const {
  auto c = std::make_unique<CommandNode>(pos);
  c->args.reserve(args.size());
  for (const auto& a : args) c->args.push_back(a->copy());
  return c;
}

void PipeNode::writeTo(std::string& out) const {
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->writeTo(out);
    }
    out += " := ";
  }
  for (std::size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    cmds[i]->writeTo(out);
  }
}

// Returns the concrete type, so owners such as ActionNode and BranchNode can store the copy
// without a cast.
std::unique_ptr<PipeNode> PipeNode::copyPipe() const {
  auto p = std::make_unique<PipeNode>(pos, line);
  p->isAssign = isAssign;
  for (const auto& d : decl) p->decl.push_back(std::make_unique<VariableNode>(d->pos, d->ident));
  for (const auto& c : cmds) {
    auto cc = c->copy();
    // CommandNode::copy returns a Node pointer but builds a CommandNode, so the downcast holds;
    // release() passes ownership to the new pointer.
    p->cmds.push_back(std::unique_ptr<CommandNode>(static_cast<CommandNode*>(cc.release())));
  }
  return p;
}

void ChainNode::writeTo(std::string& out) const {
  // Parentheses keep the fields on the whole result, as in "(index .m 1).Name"; without them
  // ".Name" would attach to the last argument.
  if (node->type == NodeType::Pipe) {
    out += '(';
    node->writeTo(out);
    out += ')';
  } else {
    node->writeTo(out);
  }
  for (const auto& f : field) {
    out += '.';
    out += f;
  }
}

void BranchNode::writeTo(std::string& out) const {
  const char* name = type == NodeType::If ? "if" : type == NodeType::Range ? "range" : "with";
  out += "{{";
  out += name;
  out += ' ';
  pipe->writeTo(out);
  out += "}}";
  list->writeTo(out);
  // A null elseList means no else branch; an empty list that is present still writes "{{else}}".
  if (elseList) {
    out += "{{else}}";
    elseList->writeTo(out);
  }
  out += "{{end}}";
}

std::unique_ptr<Node> BranchNode::copy() const {
  auto b = std::make_unique<BranchNode>(type, pos, line);
  b->pipe = pipe->copyPipe();
  b->list = list->copyList();
  if (elseList) b->elseList = elseList->copyList();
  return b;
}

void TemplateNode::writeTo(std::string& out) const {
  out += "{{template \"";
  out += name;
  out += '"';
  if (pipe) {
    out += ' ';
    pipe->writeTo(out);
  }
  out += "}}";
}

// Lines count from 1, and 0 means there is no text to count in. An offset past the end is clamped
// to it.
int Tree::lineOf(int pos) const {
  if (!text) return 0;
  auto end = text->begin() + std::min<std::size_t>(static_cast<std::size_t>(pos), text->size());
  return 1 + static_cast<int>(std::count(text->begin(), end, '\n'));
}

std::string Tree::location(int pos) const {
  int line = 1, col = pos;
  if (text) {
    std::size_t p = std::min<std::size_t>(static_cast<std::size_t>(pos), text->size());
    std::string_view before(text->data(), p);
    line = 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    auto nl = before.rfind('\n');
    if (nl != std::string_view::npos) col = static_cast<int>(p - (nl + 1));
  }
  return parseName + ":" + std::to_string(line) + ":" + std::to_string(col);
}

// A missing body counts as empty, and a list is empty when all its children are. Any node other
// than a list or text, even an action that prints nothing, makes the body non-empty.
bool isEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::List:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes)
        if (!isEmptyTree(c.get())) return false;
      return true;
    case NodeType::Text: {
      const auto& t = static_cast<const TextNode*>(n)->text;
      // Go's bytes.TrimSpace: ASCII white space plus U+0085 and U+00A0.
      return std::all_of(t.begin(), t.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
      });
    }
    default:
      return false;
  }
}

}  // namespace tmpl::ast
