/*
 * Analyses a template as HTML and adds to each printing action the escapers its position needs.
 * escapeTemplate starts an Escaper in the text context; escapeTree and escapeList carry a Context
 * through the nodes, text moves it forward, and actions read it to choose escapers. Templates
 * called in another context get their own copy. Changes are only recorded during the analysis and
 * written to the trees by commit, which must come last and only after success. Templates that call
 * themselves and loop bodies are analysed speculatively in a nested Escaper whose results may be
 * thrown away.
 */
#include "tmpl/escaper.hpp"

#include <functional>
#include <map>
#include <set>
#include <vector>

#include "tmpl/context.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/parser.hpp"
#include "util/ascii.hpp"

namespace tmpl {

using namespace ast;
using esc::Context;
using esc::Delim;
using esc::JsCtx;
using esc::State;
using esc::UrlPart;

namespace {

// These names identify the inserted functions in pipelines. The comparisons in normalizeEscFn and
// redundant work on them, so each must also have its entry in escaperBuiltin.
constexpr std::string_view kAttrEscaper = "_html_template_attrescaper";
constexpr std::string_view kCommentEscaper = "_html_template_commentescaper";
constexpr std::string_view kCssEscaper = "_html_template_cssescaper";
constexpr std::string_view kCssValueFilter = "_html_template_cssvaluefilter";
constexpr std::string_view kHtmlNameFilter = "_html_template_htmlnamefilter";
constexpr std::string_view kHtmlEscaper = "_html_template_htmlescaper";
constexpr std::string_view kJsRegexpEscaper = "_html_template_jsregexpescaper";
constexpr std::string_view kJsStrEscaper = "_html_template_jsstrescaper";
constexpr std::string_view kJsTmplLitEscaper = "_html_template_jstmpllitescaper";
constexpr std::string_view kJsValEscaper = "_html_template_jsvalescaper";
constexpr std::string_view kNospaceEscaper = "_html_template_nospaceescaper";
constexpr std::string_view kRcdataEscaper = "_html_template_rcdataescaper";
constexpr std::string_view kSrcsetEscaper = "_html_template_srcsetescaper";
constexpr std::string_view kUrlEscaper = "_html_template_urlescaper";
constexpr std::string_view kUrlFilter = "_html_template_urlfilter";
constexpr std::string_view kUrlNormalizer = "_html_template_urlnormalizer";
constexpr std::string_view kEvalArgs = "_eval_args_";

// Returns None for a name that is not in the table, on which newIdentCmd falls back to
// lookupBuiltin.
Builtin escaperBuiltin(std::string_view name) {
  static constexpr std::pair<std::string_view, Builtin> kTable[] = {
      {kAttrEscaper, Builtin::AttrEscaper},
      {kCommentEscaper, Builtin::CommentEscaper},
      {kCssEscaper, Builtin::CssEscaper},
      {kCssValueFilter, Builtin::CssValueFilter},
      {kHtmlNameFilter, Builtin::HtmlNameFilter},
      {kHtmlEscaper, Builtin::HtmlEscaper},
      {kJsRegexpEscaper, Builtin::JsRegexpEscaper},
      {kJsStrEscaper, Builtin::JsStrEscaper},
      {kJsTmplLitEscaper, Builtin::JsTmplLitEscaper},
      {kJsValEscaper, Builtin::JsValEscaper},
      {kNospaceEscaper, Builtin::NospaceEscaper},
      {kRcdataEscaper, Builtin::RcdataEscaper},
      {kSrcsetEscaper, Builtin::SrcsetEscaper},
      {kUrlEscaper, Builtin::UrlEscaper},
      {kUrlFilter, Builtin::UrlFilter},
      {kUrlNormalizer, Builtin::UrlNormalizer},
      {kEvalArgs, Builtin::EvalArgs}};
  for (const auto& [k, v] : kTable)
    if (k == name) return v;
  return Builtin::None;
}

// Escapers a template author may write by hand. escapeAction restricts where they may stand, and
// ensurePipelineContains merges them with the inserted ones.
bool isPredefinedEscaper(std::string_view s) {
  return s == "html" || s == "urlquery";
}

// Maps escapers that do the same kind of work to one name, so that a handwritten html counts as
// the attribute, text or RCDATA escaper. kNospaceEscaper is left out because html does not escape
// spaces.
std::string_view normalizeEscFn(std::string_view e) {
  if (e == kAttrEscaper || e == kHtmlEscaper || e == kRcdataEscaper) return "html";
  if (e == kUrlEscaper || e == kUrlNormalizer) return "urlquery";
  return e;
}

bool escFnsEq(std::string_view a, std::string_view b) {
  return normalizeEscFn(a) == normalizeEscFn(b);
}

// Tells whether next can be dropped directly after last. After kCommentEscaper this is required
// and not just shorter: its output is empty, and kNospaceEscaper would turn that into the failsafe
// text. kUrlEscaper leaves only unreserved bytes and percent escapes, which kUrlNormalizer would
// keep as they are.
bool redundant(std::string_view last, std::string_view next) {
  if (last == kCommentEscaper)
    return next == kAttrEscaper || next == kNospaceEscaper || next == kHtmlEscaper;
  if (last == kCssEscaper || last == kJsRegexpEscaper || last == kJsStrEscaper ||
      last == kJsTmplLitEscaper)
    return next == kAttrEscaper;
  if (last == kUrlEscaper) return next == kUrlNormalizer;
  return false;
}

// Returns null for a command that does not start with an identifier, such as a field or a literal.
const IdentifierNode* firstIdent(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::Identifier) return nullptr;
  return static_cast<const IdentifierNode*>(cmd.args[0].get());
}

constexpr int kMaxCallNesting = 200;

// Collects the contexts at the break and continue statements of one loop body. Instances live on
// the stack of escapeBranch and link to the enclosing loop, so rangeContext_ has to be reset
// before that function returns.
struct RangeContext {
  RangeContext* outer = nullptr;
  std::vector<Context> breaks;
  std::vector<Context> continues;
};

bool isInScriptLiteral(State s) {
  return s == State::JSDqStr || s == State::JSSqStr || s == State::JSTmplLit ||
         s == State::JSRegexp;
}

// "<script", "</script" and "<!--" inside JS literals would change how the HTML parser
// reads the script; they become "\x3C..." which JavaScript reads as the same text.
bool rewriteSpecialScriptTags(std::string_view s, std::string& out) {
  // out is written only if something matches; on false the caller keeps its original text. For
  // "a</script>" the run a is copied, '<' becomes \x3C, and the rest follows from written = 2.
  bool changed = false;
  std::size_t written = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '<') continue;
    std::string_view rest = s.substr(i + 1);
    auto startsFold = [&](std::string_view p) {
      return rest.size() >= p.size() && util::equalFold(rest.substr(0, p.size()), p);
    };
    if (startsFold("script") || startsFold("/script") || rest.starts_with("!--")) {
      out.append(s.substr(written, i - written));
      out += "\\x3C";
      written = i + 1;
      changed = true;
    }
  }
  if (changed) out.append(s.substr(written));
  return changed;
}

// Holds the results of one analysis. Nested instances share the template set, the pool and the
// depth counter by reference, but have their own maps, which escapeListConditionally merges or
// drops.
class Escaper {
 public:
  Escaper(TemplateSet& set, const FuncMap& funcs, std::vector<std::unique_ptr<Tree>>& pool,
          int& depth)
      : set_(set), funcs_(funcs), pool_(pool), depth_(depth) {}

  // Returns the context after a call of the template made in context c, and the name the call must
  // use. That name differs from the given one when mangle encodes a context into it.
  std::pair<Context, std::string> escapeTree(Context c, const Node* node, const std::string& name,
                                             int line) {
    std::string dname = c.mangle(name);
    // Recorded before the cache lookup, because escapeTemplateBody detects recursion by finding
    // its own name in called_.
    called_.insert(dname);
    // This lookup also ends recursion: escapeTemplateBody stores an assumed context under the name
    // before it enters the body.
    if (auto it = output_.find(dname); it != output_.end()) return {it->second, dname};
    Tree* t = lookup(name);
    if (t == nullptr) {
      Context e;
      e.state = State::Error;
      e.err = errorAt(node, line, "no such template " + goQuote(name));
      return {e, dname};
    }
    // One body can need different escapers in different contexts. Edits are keyed by node address,
    // so each context needs nodes of its own, hence the copied root.
    if (dname != name) {
      Tree* dt = lookup(dname);
      if (dt == nullptr) {
        auto copy = std::make_unique<Tree>();
        copy->name = dname;
        copy->parseName = t->parseName;
        copy->text = t->text;
        copy->root = t->root->copyList();
        dt = copy.get();
        // The pool owns the copy and derived_ keeps a plain pointer to it, so the copy outlives a
        // nested Escaper that is thrown away.
        pool_.push_back(std::move(copy));
        derived_[dname] = dt;
      }
      t = dt;
    }
    // Each call of a new (template, context) pair nests the analysis; bound it so a long
    // chain of templates cannot exhaust the stack.
    if (depth_ >= kMaxCallNesting) {
      Context e;
      e.state = State::Error;
      e.err = errorAt(node, line, "template calls nested too deeply at " + goQuote(name));
      return {e, dname};
    }
    ++depth_;
    Context out = computeOutCtx(c, t);
    --depth_;
    return {out, dname};
  }

  // Applies the recorded edits, then hands the derived trees to the set, where the renamed calls
  // will find them. Copies made in discarded attempts are not in derived_ and stay in the pool.
  // The text edits are moved out, so this can run only once.
  void commit(const FuncMap& funcs) {
    for (auto& [n, s] : actionEdits_) ensurePipelineContains(*n->pipe, s, funcs);
    for (auto& [n, name] : templateEdits_) n->name = name;
    for (auto& [n, text] : textEdits_) n->text = std::move(text);
    for (auto& [name, tree] : derived_) {
      for (auto& p : pool_)
        if (p.get() == tree) {
          set_.trees[name] = std::move(p);
          break;
        }
    }
  }

  // The tree being analysed; errorAt takes source positions from it.
  const Tree* tree_ = nullptr;

 private:
  // The location comes from the node if a node and a tree are known; otherwise the line given by
  // the caller is all there is.
  std::shared_ptr<esc::Error> errorAt(const Node* node, int line, std::string desc) {
    auto e = esc::makeError(std::move(desc));
    if (node != nullptr && tree_ != nullptr)
      e->location = tree_->location(node->pos);
    else
      e->line = line;
    return e;
  }

  Context errorContext(const Node* node, int line, std::string desc) {
    Context c;
    c.state = State::Error;
    c.err = errorAt(node, line, std::move(desc));
    return c;
  }

  // Looks in the set first, then among the copies that commit has not yet moved there.
  Tree* lookup(const std::string& name) {
    if (Tree* t = set_.find(name)) return t;
    auto it = derived_.find(name);
    return it == derived_.end() ? nullptr : it->second;
  }

  // The first pass assumes that a recursive call ends in the context it started in. If that proves
  // wrong, the second pass tries the first one's end context. If neither assumption holds, no
  // single answer fits every level of the recursion and an error is returned.
  Context computeOutCtx(const Context& c, Tree* t) {
    auto [c1, ok] = escapeTemplateBody(c, t);
    // A second pass from the first pass's end context helps templates that call themselves;
    // it cannot repair an error.
    if (!ok && c1.state != State::Error) {
      auto [c2, ok2] = escapeTemplateBody(c1, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != State::Error) {
      const Tree* saved = tree_;
      // The error concerns t, so tree_ points to it while the location is computed and is then
      // restored for the caller.
      tree_ = t;
      Context e =
          errorContext(t->root.get(), 0, "cannot compute output context for template " + t->name);
      tree_ = saved;
      return e;
    }
    return c1;
  }

  std::pair<Context, bool> escapeTemplateBody(const Context& c, Tree* t) {
    // Without recursion the assumed context was never used and the result stands. With recursion
    // it stands only if the body really ends in the assumed context.
    auto filter = [&](Escaper& e1, const Context& c1) {
      if (c1.state == State::Error) return false;
      if (!e1.called_.contains(t->name)) return true;
      return c.eq(c1);
    };
    // Has to precede the nested analysis, which copies output_ and would otherwise descend into
    // the same template again.
    output_[t->name] = c;
    const Tree* saved = tree_;
    tree_ = t;
    auto r = escapeListConditionally(c, t->root.get(), filter);
    tree_ = saved;
    return r;
  }

  // Analyses a list in a nested Escaper and takes over its edits only if the filter accepts the
  // end context. A null filter accepts nothing, so the caller learns the context and all edits are
  // dropped.
  std::pair<Context, bool> escapeListConditionally(
      const Context& c, ListNode* n, const std::function<bool(Escaper&, const Context&)>& filter) {
    Escaper e1(set_, funcs_, pool_, depth_);
    e1.tree_ = tree_;
    e1.rangeContext_ = rangeContext_;
    // Copied so that templates already met are known to the nested analysis, while its additions
    // stay private until merged.
    e1.output_ = output_;
    Context c1 = e1.escapeList(c, n);
    bool ok = filter && filter(e1, c1);
    if (ok) {
      for (auto& [k, v] : e1.output_) output_[k] = v;
      for (auto& [k, v] : e1.derived_) derived_[k] = v;
      for (auto& k : e1.called_) called_.insert(k);
      for (auto& [k, v] : e1.actionEdits_) actionEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.templateEdits_) templateEdits_[k] = std::move(v);
      for (auto& [k, v] : e1.textEdits_) textEdits_[k] = std::move(v);
    }
    return {c1, ok};
  }

  Context escape(Context c, Node* n) {
    switch (n->type) {
      case NodeType::Action:
        return escapeAction(std::move(c), static_cast<ActionNode*>(n));
      case NodeType::Break:
      case NodeType::Continue: {
        // The node travels with the context so that joinRange can name the line of the statement
        // if the contexts do not agree.
        c.node = n;
        if (rangeContext_ != nullptr) {
          if (n->type == NodeType::Break)
            rangeContext_->breaks.push_back(c);
          else
            rangeContext_->continues.push_back(c);
        }
        // Nothing after a break or continue runs, so the path ends as Dead, and join ignores it in
        // favour of the other branch.
        Context d;
        d.state = State::Dead;
        return d;
      }
      case NodeType::If:
        return escapeBranch(c, static_cast<BranchNode*>(n), "if");
      case NodeType::Range:
        return escapeBranch(c, static_cast<BranchNode*>(n), "range");
      case NodeType::With:
        return escapeBranch(c, static_cast<BranchNode*>(n), "with");
      case NodeType::List:
        return escapeList(c, static_cast<ListNode*>(n));
      case NodeType::Template: {
        auto* t = static_cast<TemplateNode*>(n);
        auto [c1, name] = escapeTree(c, t, t->name, t->line);
        // The call node keeps its old name until commit; only the new target is noted.
        if (name != t->name) templateEdits_[t] = name;
        return c1;
      }
      case NodeType::Text:
        return escapeText(std::move(c), static_cast<TextNode*>(n));
      default:
        return errorContext(n, 0, "escaping " + n->str() + " is unimplemented");
    }
  }

  // Stops at the first Dead or Error context, so later nodes get no edits. A null list, such as a
  // missing else, leaves the context unchanged.
  Context escapeList(Context c, ListNode* n) {
    if (n == nullptr) return c;
    for (auto& m : n->nodes) {
      c = escape(std::move(c), m.get());
      if (c.state == State::Dead || c.state == State::Error) break;
    }
    return c;
  }

  // Moves c to where output printed at this point would put it, since an action can start a name
  // or value without any text. In <a href={{.X}}> the context before the action is BeforeValue
  // with a URL attribute, and becomes URL with delimiter SpaceOrTagEnd.
  static Context nudge(Context c) {
    switch (c.state) {
      case State::Tag:
        c.state = State::AttrName;
        break;
      case State::BeforeValue:
        switch (c.attr) {
          case esc::Attr::Script:
            c.state = State::JS;
            break;
          case esc::Attr::Style:
            c.state = State::CSS;
            break;
          case esc::Attr::URL:
            c.state = State::URL;
            break;
          case esc::Attr::Srcset:
            c.state = State::Srcset;
            break;
          default:
            c.state = State::Attr;
            break;
        }
        c.delim = Delim::SpaceOrTagEnd;
        c.attr = esc::Attr::None;
        break;
      case State::AfterName:
        c.state = State::AttrName;
        c.attr = esc::Attr::None;
        break;
      default:
        break;
    }
    return c;
  }

  Context escapeAction(Context c, ActionNode* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = nudge(std::move(c));
    for (std::size_t pos = 0; pos < n->pipe->cmds.size(); ++pos) {
      const IdentifierNode* id = firstIdent(*n->pipe->cmds[pos]);
      if (id == nullptr || !isPredefinedEscaper(id->ident)) continue;
      // A handwritten escaper must be the last command, because later commands could undo its
      // work. In an unquoted attribute html is refused even there, since it leaves spaces that
      // would end the value.
      if (pos < n->pipe->cmds.size() - 1 ||
          (c.state == State::Attr && c.delim == Delim::SpaceOrTagEnd && id->ident == "html"))
        return errorContext(n, n->line,
                            "predefined escaper " + goQuote(id->ident) + " disallowed in template");
    }
    // Names of the escapers in the order they will run, innermost language first.
    std::vector<std::string> s;
    switch (c.state) {
      case State::Error:
        return c;
      case State::URL:
      case State::CSSDqStr:
      case State::CSSSqStr:
      case State::CSSDqURL:
      case State::CSSSqURL:
      case State::CSSURL:
        switch (c.urlPart) {
          // At the start of a URL the value may supply the scheme, so the filter runs first and
          // the encoding step below follows. After that only encoding is needed.
          case UrlPart::None:
            s.emplace_back(kUrlFilter);
            [[fallthrough]];
          case UrlPart::PreQuery:
            if (c.state == State::CSSDqStr || c.state == State::CSSSqStr)
              s.emplace_back(kCssEscaper);
            else
              s.emplace_back(kUrlNormalizer);
            break;
          case UrlPart::QueryOrFrag:
            // In a query or fragment the value is one component, so '&' and '=' in it must be
            // encoded too.
            s.emplace_back(kUrlEscaper);
            break;
          // Different branches left different URL parts, and the escapers for them do not agree,
          // so the action is rejected.
          case UrlPart::Unknown:
            return errorContext(n, n->line,
                                n->str() + " appears in an ambiguous context within a URL");
        }
        break;
      case State::JS:
        s.emplace_back(kJsValEscaper);
        // A value was just printed, so a slash after it divides and does not start a regular
        // expression.
        c.jsCtx = JsCtx::DivOp;
        break;
      case State::JSDqStr:
      case State::JSSqStr:
        s.emplace_back(kJsStrEscaper);
        break;
      case State::JSTmplLit:
        s.emplace_back(kJsTmplLitEscaper);
        break;
      case State::JSRegexp:
        s.emplace_back(kJsRegexpEscaper);
        break;
      case State::CSS:
        s.emplace_back(kCssValueFilter);
        break;
      case State::Text:
        s.emplace_back(kHtmlEscaper);
        break;
      case State::RCDATA:
        s.emplace_back(kRcdataEscaper);
        break;
      // Nothing is needed beyond the step for the delimiter below.
      case State::Attr:
        break;
      case State::AttrName:
      case State::Tag:
        c.state = State::AttrName;
        s.emplace_back(kHtmlNameFilter);
        break;
      case State::Srcset:
        s.emplace_back(kSrcsetEscaper);
        break;
      default:
        if (esc::isComment(c.state)) {
          s.emplace_back(kCommentEscaper);
        } else {
          return errorContext(n, n->line, "unexpected state in escaper");
        }
    }
    // The attribute is the outer layer, which a browser decodes first, so its escaper runs last. A
    // quoted href with the value at its start gets kUrlFilter, kUrlNormalizer and kAttrEscaper.
    switch (c.delim) {
      case Delim::None:
        break;
      case Delim::SpaceOrTagEnd:
        s.emplace_back(kNospaceEscaper);
        break;
      default:
        s.emplace_back(kAttrEscaper);
        break;
    }
    actionEdits_[n] = std::move(s);
    return c;
  }

  // Merges the end contexts of two paths. An error wins, and a Dead side yields to the other.
  // Contexts that differ only in urlPart or only in jsCtx merge with that field set to Unknown, so
  // a later action can still be rejected if it depends on it.
  Context join(const Context& a, const Context& b, const Node* node, const std::string& nodeName) {
    if (a.state == State::Error) return a;
    if (b.state == State::Error) return b;
    if (a.state == State::Dead) return b;
    if (b.state == State::Dead) return a;
    if (a.eq(b)) return a;
    Context c = a;
    c.urlPart = b.urlPart;
    if (c.eq(b)) {
      c.urlPart = UrlPart::Unknown;
      return c;
    }
    c = a;
    c.jsCtx = b.jsCtx;
    if (c.eq(b)) {
      c.jsCtx = JsCtx::Unknown;
      return c;
    }
    // Sides that differ may agree once output would follow: Tag and AfterName both become
    // AttrName. The recursion ends because nudging a second time changes nothing.
    Context na = nudge(a), nb = nudge(b);
    if (!(na.eq(a) && nb.eq(b))) {
      Context e = join(na, nb, node, nodeName);
      if (e.state != State::Error) return e;
    }
    return errorContext(
        node, 0,
        "{{" + nodeName + "}} branches end in different contexts: " + a.str() + ", " + b.str());
  }

  // Joins the end of the body with the end of the else part. Without an else that is c itself, the
  // path on which the body is skipped.
  Context escapeBranch(const Context& c, BranchNode* n, const std::string& nodeName) {
    RangeContext rc1, rc2;
    Context c0;
    if (nodeName == "range") {
      rc1.outer = rangeContext_;
      rangeContext_ = &rc1;
    }
    c0 = escapeList(c, n->list.get());
    if (nodeName == "range") {
      // Leaving by break or continue also reaches the end of an iteration, so those contexts must
      // agree with the normal end.
      if (c0.state != State::Error) c0 = joinRange(c0, rc1);
      rangeContext_ = rc1.outer;
      if (c0.state == State::Error) return c0;
      // The loop body may run again from where it ended.
      rc2.outer = rangeContext_;
      rangeContext_ = &rc2;
      // Only the end context matters here; the edits of the first pass are the ones kept, which is
      // sound because the join below demands compatible contexts.
      auto [c1, ok] = escapeListConditionally(c0, n->list.get(), nullptr);
      (void)ok;
      c0 = join(c0, c1, n, nodeName);
      if (c0.state == State::Error) {
        rangeContext_ = rc2.outer;
        // Error objects are shared between contexts, so the message is changed on a copy.
        auto err = std::make_shared<esc::Error>(*c0.err);
        err->line = n->line;
        err->description = "on range loop re-entry: " + err->description;
        c0.err = err;
        return c0;
      }
      c0 = joinRange(c0, rc2);
      rangeContext_ = rc2.outer;
      if (c0.state == State::Error) return c0;
    }
    Context c1 = escapeList(c, n->elseList.get());
    return join(c0, c1, n, nodeName);
  }

  // Folds the recorded contexts into c0 and stops at the first conflict. The cast to
  // LoopControlNode holds because escape records only break and continue nodes.
  Context joinRange(Context c0, RangeContext& rc) {
    for (auto* list : {&rc.breaks, &rc.continues}) {
      bool isBreak = list == &rc.breaks;
      for (const auto& c : *list) {
        c0 = join(c0, c, c.node, "range");
        if (c0.state == State::Error) {
          auto err = std::make_shared<esc::Error>(*c0.err);
          err->line = static_cast<const LoopControlNode*>(c.node)->line;
          err->description =
              std::string(isBreak ? "at range loop break: " : "at range loop continue: ") +
              err->description;
          c0.err = err;
          return c0;
        }
      }
    }
    return c0;
  }

  Context escapeText(Context c, TextNode* n) {
    std::string_view s = n->text;
    // b receives the rewritten text and written marks how much of s has been copied or dropped. A
    // segment that needs no change only moves i.
    std::size_t written = 0, i = 0;
    std::string b;
    while (i != s.size()) {
      auto [c1, nread] = esc::contextAfterText(c, s.substr(i));
      std::size_t i1 = i + nread;
      if (c.state == State::Text || c.state == State::RCDATA) {
        // When the segment ends by entering markup, its last '<' opens that markup and must stay;
        // any earlier one is literal. "a < b<i>" thus becomes a &lt; b<i>.
        std::size_t end = i1;
        if (c1.state != c.state) {
          for (std::size_t j = end; j-- > i;)
            if (s[j] == '<') {
              end = j;
              break;
            }
        }
        for (std::size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !startsWithDoctype(s.substr(j))) {
            b.append(s.substr(written, j - written));
            b += "&lt;";
            written = j + 1;
          }
        }
      } else if (esc::isComment(c.state) && c.delim == Delim::None) {
        if (c.state == State::JSBlockCmt) {
          std::string_view cmt = s.substr(written, i1 - written);
          // JavaScript treats a block comment containing a line break as a line break when it
          // inserts semicolons, so a newline has to remain. The byte sequences are U+2028 and
          // U+2029 in UTF-8.
          bool nl = cmt.find_first_of("\n\r") != std::string_view::npos ||
                    cmt.find("\xE2\x80\xA8") != std::string_view::npos ||
                    cmt.find("\xE2\x80\xA9") != std::string_view::npos;
          b += nl ? '\n' : ' ';
        } else if (c.state == State::CSSBlockCmt) {
          // A space keeps the tokens on both sides of the removed comment apart.
          b += ' ';
        }
        written = i1;
      }
      if (c.state != c1.state && esc::isComment(c1.state) && c1.delim == Delim::None) {
        // Finds the start of the comment opener so it is dropped along with the comment: two bytes
        // as a rule, four for the HTML opener and three for the closing form.
        std::size_t cs = i1 - 2;
        if (c1.state == State::HTMLCmt || c1.state == State::JSHTMLOpenCmt)
          cs -= 2;
        else if (c1.state == State::JSHTMLCloseCmt)
          cs -= 1;
        if (cs >= written) b.append(s.substr(written, cs - written));
        written = i1;
      }
      if (isInScriptLiteral(c.state) && i1 > written) {
        std::string rewritten;
        // Starts after text already handled, so the same bytes are not copied twice.
        std::size_t from = std::max(i, written);
        if (rewriteSpecialScriptTags(s.substr(from, i1 - from), rewritten)) {
          b.append(s.substr(written, from - written));
          b += rewritten;
          written = i1;
        }
      }
      // The transition functions know no positions, so the template name and the line at offset i
      // are filled in here.
      if (c1.state == State::Error && c1.err && c1.err->location.empty() && c1.err->line == 0) {
        auto err = std::make_shared<esc::Error>(*c1.err);
        err->name = tree_ ? tree_->name : std::string();
        err->line = tree_ ? tree_->lineOf(n->pos + static_cast<int>(i)) : 0;
        c1.err = err;
      }
      if (i == i1 && c.state == c1.state) {
        // No progress would loop forever; report it instead.
        return errorContext(n, 0, "internal error: no progress escaping text");
      }
      c = std::move(c1);
      i = i1;
    }
    // If written is still 0, nothing was changed and the node needs no edit. Otherwise the tail is
    // added, unless the text ends inside a comment that is being removed.
    if (written != 0 && c.state != State::Error) {
      if (!esc::isComment(c.state) || c.delim != Delim::None) b.append(s.substr(written));
      textEdits_[n] = std::move(b);
    }
    return c;
  }

  // ASCII case is ignored, so a lower-case doctype also keeps its '<' in escapeText.
  static bool startsWithDoctype(std::string_view s) {
    constexpr std::string_view kDoctype = "<!DOCTYPE";
    if (s.size() < kDoctype.size()) return false;
    for (std::size_t k = 0; k < kDoctype.size(); ++k) {
      char c = s[k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != kDoctype[k]) return false;
    }
    return true;
  }

  // Resolves the name at once: funcs first, then the escaper table, then the general built-ins.
  // The node points into funcs, so that map must stay alive and unchanged as long as the trees are
  // used.
  std::unique_ptr<CommandNode> newIdentCmd(std::string_view name, int pos, const FuncMap& funcs) {
    auto cmd = std::make_unique<CommandNode>(pos);
    auto id = std::make_unique<IdentifierNode>(pos, std::string(name));
    if (auto it = funcs.find(name); it != funcs.end())
      id->func = &it->second;
    else if (Builtin b = escaperBuiltin(name); b != Builtin::None)
      id->builtin = b;
    else
      id->builtin = lookupBuiltin(name);
    cmd->args.push_back(std::move(id));
    return cmd;
  }

  // Drops cmd if the command before it makes it redundant, such as the attribute escaper after the
  // JavaScript string escaper.
  void appendCmd(std::vector<std::unique_ptr<CommandNode>>& cmds,
                 std::unique_ptr<CommandNode> cmd) {
    if (!cmds.empty()) {
      const IdentifierNode* last = firstIdent(*cmds.back());
      const IdentifierNode* next = firstIdent(*cmd);
      if (last && next && redundant(last->ident, next->ident)) return;
    }
    cmds.push_back(std::move(cmd));
  }

  // Adds the escapers s to the pipeline, merging a handwritten one at its end. For {{.X | html}}
  // with filter, normalizer and attribute escaper, the attribute escaper is renamed html and the
  // old html is cut, giving .X, filter, normalizer, html.
  void ensurePipelineContains(PipeNode& p, std::vector<std::string> s, const FuncMap& funcs) {
    if (s.empty()) return;
    std::size_t pipelineLen = p.cmds.size();
    if (pipelineLen > 0) {
      CommandNode& lastCmd = *p.cmds.back();
      if (const IdentifierNode* idNode = firstIdent(lastCmd)) {
        // A copy, because the identifier node may be replaced below.
        std::string escName = idNode->ident;
        if (isPredefinedEscaper(escName)) {
          if (p.cmds.size() == 1 && lastCmd.args.size() > 1) {
            // {{html .X}} becomes {{_eval_args_ .X | html}}.
            int pos = lastCmd.args[0]->pos;
            auto evalId = std::make_unique<IdentifierNode>(pos, std::string(kEvalArgs));
            evalId->builtin = Builtin::EvalArgs;
            lastCmd.args[0] = std::move(evalId);
            p.cmds.push_back(newIdentCmd(escName, p.pos, funcs));
            ++pipelineLen;
          }
          bool dup = false;
          for (auto& e : s)
            if (escFnsEq(escName, e)) {
              e = escName;
              dup = true;
            }
          // The handwritten command is cut from its old place; the renamed entry in s adds it
          // again in the right order.
          if (dup) --pipelineLen;
        }
      }
    }
    std::vector<std::unique_ptr<CommandNode>> newCmds;
    newCmds.reserve(pipelineLen + s.size());
    std::set<std::string, std::less<>> inserted;
    for (std::size_t i = 0; i < pipelineLen; ++i) {
      // Escapers already present are not inserted again, so escaping a tree a second time does not
      // double them.
      if (const IdentifierNode* id = firstIdent(*p.cmds[i]))
        inserted.insert(std::string(normalizeEscFn(id->ident)));
      newCmds.push_back(std::move(p.cmds[i]));
    }
    for (const auto& name : s)
      if (!inserted.contains(normalizeEscFn(name)))
        appendCmd(newCmds, newIdentCmd(name, p.pos, funcs));
    p.cmds = std::move(newCmds);
  }

  TemplateSet& set_;
  const FuncMap& funcs_;
  // Owns the copied trees until commit moves the ones in use into the set.
  std::vector<std::unique_ptr<Tree>>& pool_;
  int& depth_;  // nesting of template calls being analysed, shared with sub-escapers
  // Context that escapeTree returns for a name it has already met, beginning with the assumption
  // made before its body is read.
  std::map<std::string, Context, std::less<>> output_;
  std::map<std::string, Tree*, std::less<>> derived_;
  // Names called during this analysis, used to detect recursion.
  std::set<std::string, std::less<>> called_;
  // The three edit maps are keyed by node address, so no node may be destroyed or replaced before
  // commit.
  std::map<ActionNode*, std::vector<std::string>> actionEdits_;
  std::map<TemplateNode*, std::string> templateEdits_;
  std::map<TextNode*, std::string> textEdits_;
  // The innermost loop being analysed, or null outside loops.
  RangeContext* rangeContext_ = nullptr;
};

// For closing text the line is taken at its end, because an unclosed tag or quote is only noticed
// there. An empty tree uses the position of its root, or 0.
int endLine(const Tree& t) {
  if (!t.root || t.root->nodes.empty()) return t.lineOf(t.root ? t.root->pos : 0);
  const Node* last = t.root->nodes.back().get();
  int pos = last->pos;
  if (last->type == NodeType::Text)
    pos += static_cast<int>(static_cast<const TextNode*>(last)->text.size());
  return t.lineOf(pos);
}

}  // namespace

std::expected<void, std::string> escapeTemplate(TemplateSet& set, const FuncMap& funcs,
                                                std::string_view name) {
  Tree* tree = set.find(name);
  if (tree == nullptr) return std::unexpected("html/template: " + goQuote(name) + " is undefined");
  // Declared before the Escaper, which refers to both, so they are destroyed after it.
  std::vector<std::unique_ptr<Tree>> pool;
  int depth = 0;
  Escaper e(set, funcs, pool, depth);
  e.tree_ = tree;
  std::string tname(name);
  auto [c, dname] = e.escapeTree(Context{}, tree->root.get(), tname, 0);
  (void)dname;
  if (c.err) {
    esc::Error err = *c.err;
    if (err.name.empty()) err.name = tname;
    return std::unexpected(err.message());
  }
  // A page has to finish in plain text; an open tag, attribute or script at the end is an error.
  if (c.state != State::Text) {
    esc::Error err;
    err.name = tname;
    err.line = endLine(*tree);
    err.description = "ends in a non-text context: " + c.str();
    return std::unexpected(err.message());
  }
  // Reached only on success, so a failed analysis leaves the set as it was.
  e.commit(funcs);
  return {};
}

}  // namespace tmpl
