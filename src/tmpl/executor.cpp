/*
 * Runs a parsed template tree against a data value and appends the text it produces to the
 * caller's string. executeTree builds one State per execution; its walk dispatches on the node
 * type and hands pipelines to evalPipeline, which goes down through commands to field lookups,
 * function calls and literals. Break and continue travel up as a returned Flow, while failures
 * travel as a thrown ExecError that executeTree turns into an error result. The current template
 * and node, the variables and dot's static type are members of State, so code that changes them
 * for a nested walk must put them back. Deep walks move to other threads, but the starting thread
 * waits in a join meanwhile, so this state needs no lock.
 */
#include "tmpl/executor.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "tmpl/builtins.hpp"
#include "tmpl/escape_css.hpp"
#include "tmpl/escape_funcs.hpp"
#include "tmpl/escape_html.hpp"
#include "tmpl/escape_js.hpp"
#include "tmpl/escape_url.hpp"
#include "tmpl/lexer.hpp"
#include "tmpl/printf.hpp"
#include "tmpl/type_name.hpp"
#include "util/stack_bounds.hpp"

namespace tmpl {

using namespace ast;

namespace {

// Thrown by errorf with the location already in the text, and caught by type in executeTree. It
// does not derive from std::exception, so a handler for that type would not see it.
struct ExecError {
  std::string message;
};

// Templates may call templates kMaxExecDepth deep, far more than an ordinary thread's
// stack holds (and sanitizer builds have big frames). So the walk keeps to a share of
// the stack it starts on and, past it, goes on on a fresh thread with a large stack
// while the caller waits, as many times as it takes: deep recursion is rare and only it
// pays for the threads.
constexpr std::size_t kFreshStackBytes = std::size_t{64} << 20;  // committed when touched
// Of a fresh stack, the share a walk uses before moving on again: room for what sits at
// its ends (thread descriptor, TLS, guard page), and AddressSanitizer skips its cleanup
// when an exception is thrown more than 64 MiB below a stack's top.
constexpr std::uintptr_t kFreshStackShare = std::uintptr_t{48} << 20;
// Of the calling thread's stack, the share an execution uses before it moves.
constexpr std::uintptr_t kFirstStackShare = std::uintptr_t{2} << 20;
// Room a walk needs below the point where it last checked: the nesting one template
// may hold (the parser bounds it) and the functions its actions call.
constexpr std::uintptr_t kStackReserve = std::uintptr_t{1} << 20;

// The code takes the stack to grow downwards, so a smaller address means deeper recursion. If this
// is inlined the result is the caller's frame, a difference that is tiny next to the reserves it
// is compared with.
std::uintptr_t frameAddress() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}

// Lowest address of the stack the caller runs on (a fiber's, or the thread's, read once
// per thread); 0 when unknown.
std::uintptr_t stackLowest() {
  // Asked on every call and not cached, because the thread_local value below describes the
  // thread's own stack and would be wrong while a fiber is running.
  if (std::uintptr_t fiber = util::fiberStackLowest()) return fiber;
  // The failure value 0 is cached too, so a thread whose attributes can't be read is not asked
  // again.
  thread_local const std::uintptr_t lowest = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
    void* addr = nullptr;
    std::size_t size = 0;
    // Yields the lowest address of the stack and not its top, which is what the floor is computed
    // from. The attributes were filled by pthread_getattr_np and have to be destroyed whether or
    // not this call works.
    int rc = pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return rc == 0 ? reinterpret_cast<std::uintptr_t>(addr) : std::uintptr_t{0};
  }();
  return lowest;
}

// The lowest frame address at which an execution starting at `here` on the calling
// thread may still walk; beyond it (or at once, when the stack is unknown or small)
// the walk moves to a fresh thread.
std::uintptr_t stackFloorFrom(std::uintptr_t here) {
  std::uintptr_t lowest = stackLowest();
  // The maximum address makes every frame compare as below the floor, so the very first walk
  // moves. With less than 2 MiB left (twice the reserve) there would be too little room to be
  // worth walking here.
  if (lowest == 0 || here < lowest + 2 * kStackReserve)
    return std::numeric_limits<std::uintptr_t>::max();
  // The higher of two limits wins. Starting 8 MiB above the lowest address, the floor is 6 MiB
  // above it, as only the 2 MiB share may be used; starting 2.5 MiB above, the share would end at
  // 0.5 MiB, so the 1 MiB reserve sets the floor. The comparison with the share keeps the unsigned
  // subtraction from wrapping.
  return std::max(here > kFirstStackShare ? here - kFirstStackShare : 0, lowest + kStackReserve);
}

// Runs `body` (which must not throw) on a new thread with a kFreshStackBytes stack and
// waits for it to end; false when no such thread could be made.
template <class Body>
bool runOnFreshStack(Body& body) {
  // The body is passed by address and stays in the caller's frame; that works because this
  // function does not return before the thread has been joined.
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attr, kFreshStackBytes);
  // A refused stack size must not lead to a thread with the default stack, on which the floor set
  // by the body would lie outside the stack. Both failures leave rc nonzero and still reach the
  // destroy call.
  if (rc == 0)
    rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
          (*static_cast<Body*>(p))();
          return nullptr;
        },
        &body);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // The join also makes everything the body wrote visible to this thread, including the State
  // members and the captured result.
  pthread_join(thread, nullptr);
  return true;
}

// What a walk reports to its parent. A list stops at the first result that isn't Normal and
// if/with pass it up, until a range consumes it. walkTemplate drops it, so a break can't leave the
// template it stands in.
enum class Flow { Normal, Break, Continue };

// Signature of a built-in: fixed parameter types and whether more may follow.
struct Signature {
  // For a variadic function these are the required leading parameters, so their count is the
  // minimum number of arguments.
  std::vector<ParamType> params;
  bool variadic;
};

// The returned reference is to a function-local static, so evalCall can keep a pointer into it.
// callBuiltin relies on these counts when it indexes argv without a check: a built-in that reads
// argv[0] or argv[1] needs a signature that guarantees it.
const Signature& builtinSignature(Builtin b) {
  static const Signature kOne{{ParamType::Any}, false};
  static const Signature kTwo{{ParamType::Any, ParamType::Any}, false};
  static const Signature kOneMore{{ParamType::Any}, true};
  static const Signature kAnyMore{{}, true};
  // The String type for the first argument is what lets callBuiltin take the format with asString
  // directly.
  static const Signature kPrintf{{ParamType::String}, true};
  switch (b) {
    case Builtin::And:
    case Builtin::Or:
    case Builtin::Index:
    case Builtin::Slice:
    case Builtin::Eq:
    case Builtin::Call:
      return kOneMore;
    case Builtin::Not:
    case Builtin::Len:
      return kOne;
    case Builtin::Ne:
    case Builtin::Lt:
    case Builtin::Le:
    case Builtin::Gt:
    case Builtin::Ge:
      return kTwo;
    case Builtin::Printf:
      return kPrintf;
    default:
      return kAnyMore;
  }
}

// Strings skip sprint and come back unchanged; other kinds are wrapped in a one-element array
// because sprint takes a list of values.
std::string printOne(const Value& v) {
  if (v.kind() == Kind::String) return v.asString();
  const Value one[1] = {v};
  return sprint(one);
}

// evalField returns pointers, so a lookup that finds nothing needs a nil with an address that
// outlives the call.
const Value kNilValue;

// The interpreter for a single execution. It keeps references to the template set and the output,
// so both must outlive it, and run is meant to be called once, since it pushes "$" without
// clearing the variables.
class State {
 public:
  State(const TemplateSet& set, std::string& out) : set_(set), out_(out) {}

  void run(const Tree& tree, const Value& data) {
    // The floor has to be measured on the thread that will do the walking, hence here and not in
    // the constructor.
    stackFloor_ = stackFloorFrom(frameAddress());
    tmpl_ = &tree;
    vars_.push_back({"$", data});
    // tmpl_ is set before this check because errorf reads the template's name from it. node_ is
    // still null, so the message takes the short form without a position.
    if (!tree.root) errorf(goQuote(tree.name) + " is an incomplete or empty template");
    walk(data, *tree.root);
  }

 private:
  struct Var {
    // A view of the identifier held by the tree, or of the literal "$"; the tree must therefore
    // outlive the variable stack.
    std::string_view name;
    Value value;
  };

  // The position comes from node_, so the message is only as exact as the last call to at. Being
  // noreturn, it can end a switch case or a function that returns a value.
  [[noreturn]] void errorf(const std::string& msg) {
    if (node_ == nullptr) throw ExecError{"template: " + tmpl_->name + ": " + msg};
    throw ExecError{"template: " + tmpl_->location(node_->pos) + ": executing " +
                    goQuote(tmpl_->name) + " at <" + node_->str() + ">: " + msg};
  }

  // Evaluating a child moves this mark and nothing moves it back, so a method that reports an
  // error after evaluating operands has to call it again if the error should point at its own
  // node.
  void at(const Node& n) { node_ = &n; }

  // ---- variables ----
  std::size_t mark() const { return vars_.size(); }
  // Takes a value from mark() on the same stack and drops what was pushed since, which ends the
  // scope of those variables.
  void pop(std::size_t m) { vars_.resize(m); }
  void setVar(std::string_view name, Value v) {
    // Searching from the end finds the innermost variable: after an outer $x and an inner $x := 2,
    // the assignment $x = 3 changes the inner one and the outer one keeps its value.
    for (std::size_t i = vars_.size(); i-- > 0;)
      if (vars_[i].name == name) {
        vars_[i].value = std::move(v);
        return;
      }
    errorf("undefined variable: " + std::string(name));
  }
  // The reference points into vars_, so a push or pop may invalidate it. evalVariableNode may hold
  // it across evalFieldChain because that only looks up fields and evaluates no pipeline.
  const Value& varValue(std::string_view name) {
    for (std::size_t i = vars_.size(); i-- > 0;)
      if (vars_[i].name == name) return vars_[i].value;
    errorf("undefined variable: " + std::string(name));
  }

  // ---- walking ----
  Flow walk(const Value& dot, const Node& node) {
    // Tested before the node has any effect, so the fresh thread can start this same node from the
    // beginning without output or calls happening twice.
    if (frameAddress() < stackFloor_) return walkOnFreshStack(dot, node);
    at(node);
    switch (node.type) {
      case NodeType::Action: {
        const auto& a = static_cast<const ActionNode&>(node);
        Value val = evalPipeline(dot, a.pipe.get());
        // A pipeline that declares or assigns a variable, such as {{$x := 1}}, prints nothing.
        if (a.pipe->decl.empty()) printValue(node, val);
        return Flow::Normal;
      }
      case NodeType::Break:
        return Flow::Break;
      case NodeType::Continue:
        return Flow::Continue;
      case NodeType::If:
      case NodeType::With:
        return walkIfOrWith(dot, static_cast<const BranchNode&>(node));
      case NodeType::List:
        for (const auto& n : static_cast<const ListNode&>(node).nodes) {
          Flow f = walk(dot, *n);
          if (f != Flow::Normal) return f;
        }
        return Flow::Normal;
      case NodeType::Range:
        return walkRange(dot, static_cast<const BranchNode&>(node));
      case NodeType::Template:
        walkTemplate(dot, static_cast<const TemplateNode&>(node));
        return Flow::Normal;
      case NodeType::Text:
        out_ += static_cast<const TextNode&>(node).text;
        return Flow::Normal;
      default:
        errorf("unknown node: " + node.str());
    }
  }

  Flow walkIfOrWith(const Value& dot, const BranchNode& n) {
    // Marked before the pipeline runs, so a variable declared in the condition is visible in both
    // branches and gone after them.
    std::size_t m = mark();
    Value val = evalPipeline(dot, n.pipe.get());
    Flow f = Flow::Normal;
    if (builtin::isTrue(val)) {
      std::string_view savedStatic = dotStatic_;
      // With makes the pipeline's value the new dot, and the static type recorded for the old dot
      // doesn't describe it. The else branch keeps the old dot and so its type as well.
      if (n.type == NodeType::With) dotStatic_ = std::string_view();
      f = walk(n.type == NodeType::With ? val : dot, *n.list);
      dotStatic_ = savedStatic;
    } else if (n.elseList) {
      f = walk(dot, *n.elseList);
    }
    pop(m);
    return f;
  }

  Flow walkRange(const Value& dot, const BranchNode& r) {
    at(r);
    // Two marks are needed: m lies below the loop variables and ends their scope after the loop,
    // while m2 lies above them and clears only what one pass of the body declared. For range $i,
    // $e := . with just "$" on the stack, m is 1 and m2 is 3.
    std::size_t m = mark();
    Value val = evalPipeline(dot, r.pipe.get());
    std::size_t m2 = mark();
    std::string_view savedStatic = dotStatic_;
    auto oneIteration = [&](const Value& index, const Value& elem) -> bool {
      // When the loop declares its variables, evalPipeline has pushed them holding the whole
      // collection. Each pass overwrites them: the last one gets the element and, if there are
      // two, the one before it gets the index or key.
      if (!r.pipe->decl.empty()) vars_[vars_.size() - 1].value = elem;
      if (r.pipe->decl.size() > 1) vars_[vars_.size() - 2].value = index;
      // The elements of a container take their static type from the container's type name, for use
      // in error messages; the integers made from bytes have none.
      dotStatic_ = val.kind() == Kind::Bytes ? std::string_view() : elemStaticType(val);
      Flow f = walk(elem, *r.list);
      dotStatic_ = savedStatic;
      pop(m2);
      // Continue counts like Normal here, as the body's list has already been cut short; only
      // Break ends the loop.
      return f != Flow::Break;
    };
    // Set before the body runs, so a break in the first pass still counts as a run and the else
    // list is skipped.
    bool ranOnce = false;
    switch (val.kind()) {
      case Kind::List: {
        const auto& items = val.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
          ranOnce = true;
          if (!oneIteration(Value::integer(static_cast<std::int64_t>(i)), items[i])) break;
        }
        break;
      }
      case Kind::Bytes: {
        const std::string& s = val.asString();
        for (std::size_t i = 0; i < s.size(); ++i) {
          ranOnce = true;
          // The cast to unsigned char keeps high bytes from turning negative: byte 0xFF gives 255
          // and not -1.
          if (!oneIteration(Value::integer(static_cast<std::int64_t>(i)),
                            Value::unsignedInteger(static_cast<unsigned char>(s[i]), 8)))
            break;
        }
        break;
      }
      case Kind::Map:
        for (const auto& [k, v] : val.entries()) {
          ranOnce = true;
          if (!oneIteration(Value::string(k), v)) break;
        }
        break;
      // Nil counts as an empty collection: no pass is made and the else list, if there is one,
      // runs.
      case Kind::Nil:
        break;
      default:
        errorf("range can't iterate over " + printOne(val));
    }
    Flow f = Flow::Normal;
    if (!ranOnce && r.elseList) f = walk(dot, *r.elseList);
    pop(m);
    // break and continue end at their loop.
    (void)f;
    return Flow::Normal;
  }

  void walkTemplate(const Value& dot, const TemplateNode& t) {
    at(t);
    const Tree* callee = set_.find(t.name);
    if (callee == nullptr || !callee->root) errorf("template " + goQuote(t.name) + " not defined");
    // depth_ counts the template calls now open, so a template that calls itself without end fails
    // with an error here instead of recursing on.
    if (depth_ >= kMaxExecDepth)
      errorf("exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
    // Evaluated while the caller's variables are still in place, because the argument may use
    // them. Without an argument the result is nil, and the callee's dot and "$" are both nil.
    Value newDot = evalPipeline(dot, t.pipe.get());
    const Tree* savedTmpl = tmpl_;
    std::vector<Var> savedVars;
    // The swap hides the caller's variables from the callee, which starts with "$" alone, bound to
    // its own dot.
    savedVars.swap(vars_);
    vars_.push_back({"$", newDot});
    ++depth_;
    tmpl_ = callee;
    std::string_view savedStatic = dotStatic_;
    dotStatic_ = std::string_view();
    // Members changed above are put back only when this returns. After an exception they stay as
    // they are, which is fine because the error ends the whole execution.
    walk(newDot, *callee->root);
    dotStatic_ = savedStatic;
    --depth_;
    tmpl_ = savedTmpl;
    vars_.swap(savedVars);
  }

  // The rest of a walk on a thread of its own; its error (or any exception) comes back
  // here and goes on as if thrown on this thread.
  Flow walkOnFreshStack(const Value& dot, const Node& node) {
    // The body gives stackFloor_ a value that belongs to another stack, so the caller's floor must
    // be back before anything else walks on this thread.
    std::uintptr_t savedFloor = stackFloor_;
    Flow flow = Flow::Normal;
    std::exception_ptr failure;
    // An exception can't cross from one thread to another by itself, and leaving the thread's
    // start function would end the process. So it is captured here and rethrown after the join.
    auto body = [&]() noexcept {
      try {
        // Measured inside the body, since only there is the frame on the new stack. Of its 64 MiB
        // the walk uses 48; if it gets deeper still, walk comes back here from this thread and
        // starts another.
        stackFloor_ = frameAddress() - kFreshStackShare;
        flow = walk(dot, node);
      } catch (...) {
        failure = std::current_exception();
      }
    };
    bool ran = runOnFreshStack(body);
    stackFloor_ = savedFloor;
    if (!ran) errorf("no thread with a stack for deeper template calls");
    if (failure) std::rethrow_exception(failure);
    return flow;
  }

  // ---- pipelines ----
  Value evalPipeline(const Value& dot, const PipeNode* pipe) {
    // A template call without an argument has no pipeline and takes this path.
    if (pipe == nullptr) return Value();
    at(*pipe);
    Value value;
    const Value* final = nullptr;
    for (const auto& cmd : pipe->cmds) {
      // final points at value, so the previous result has to stay intact until the command that
      // reads it has returned. In "a" | printf "%s-%s" "b" the second command receives "a" as its
      // last argument and gives "b-a".
      Value next = evalCommand(dot, *cmd, final);
      value = std::move(next);
      final = &value;
    }
    // Declared after the commands have run, so $x := $x on the right still reads the outer
    // variable. If several are declared each gets the same value, and walkRange then fills in
    // index and element.
    for (const auto& v : pipe->decl) {
      if (pipe->isAssign)
        setVar(v->ident[0], value);
      else
        vars_.push_back({v->ident[0], value});
    }
    return value;
  }

  void notAFunction(const std::vector<NodePtr>& args, const Value* final) {
    // args[0] is the operand itself, so a size above 1 means that something follows it; final is
    // the value piped in.
    if (args.size() > 1 || final != nullptr)
      errorf("can't give argument to non-function " + args[0]->str());
  }

  Value evalCommand(const Value& dot, const CommandNode& cmd, const Value* final) {
    const Node& first = *cmd.args[0];
    // The first switch takes the operands that deal with arguments themselves, plus parenthesised
    // pipelines. What is left are plain values, which notAFunction refuses to combine with
    // arguments or a piped value, as in {{3 4}}.
    switch (first.type) {
      case NodeType::Field:
        return evalFieldNode(dot, static_cast<const FieldNode&>(first), &cmd.args, final);
      case NodeType::Chain:
        return evalChainNode(dot, static_cast<const ChainNode&>(first), &cmd.args, final);
      case NodeType::Identifier:
        return evalFunction(dot, static_cast<const IdentifierNode&>(first), cmd, &cmd.args, final);
      case NodeType::Pipe:
        notAFunction(cmd.args, final);
        return evalPipeline(dot, static_cast<const PipeNode*>(&first));
      case NodeType::Variable:
        return evalVariableNode(dot, static_cast<const VariableNode&>(first), &cmd.args, final);
      default:
        break;
    }
    at(first);
    notAFunction(cmd.args, final);
    switch (first.type) {
      case NodeType::Bool:
        return Value::boolean(static_cast<const BoolNode&>(first).value);
      case NodeType::Dot:
        return dot;
      case NodeType::Nil:
        errorf("nil is not a command");
      case NodeType::Number:
        return idealConstant(static_cast<const NumberNode&>(first));
      case NodeType::String:
        return Value::string(static_cast<const StringNode&>(first).text);
      default:
        errorf("can't evaluate command " + goQuote(first.str()));
    }
  }

  Value idealConstant(const NumberNode& c) {
    at(c);
    // In a hexadecimal integer the letter e is a digit: 0x1e must give the integer 30, although
    // the search below finds an "e" in it. A p marks an exponent instead, so 0x1p4 is left to the
    // float case.
    bool isHexInt = c.text.size() > 2 && c.text[0] == '0' &&
                    (c.text[1] == 'x' || c.text[1] == 'X') &&
                    c.text.find_first_of("pP") == std::string::npos;
    // A character constant such as '.' or 'e' contains one of the searched characters too, yet
    // stands for an integer.
    bool isRune = !c.text.empty() && c.text[0] == '\'';
    // Goes by the spelling, because a number may carry the float and the integer flag at once: 1e3
    // stays a float even if it also fits an integer.
    if (c.isFloat && !isHexInt && !isRune && c.text.find_first_of(".eEpP") != std::string::npos)
      return Value::float64(c.f);
    if (c.isInt) return Value::integer(c.i);
    // Reached when a number fits only the unsigned type, for instance 9223372036854775808, one
    // more than the largest signed 64-bit value.
    if (c.isUint) errorf(c.text + " overflows int");
    return Value();
  }

  Value evalFieldNode(const Value& dot, const FieldNode& field, const std::vector<NodePtr>* args,
                      const Value* final) {
    at(field);
    return evalFieldChain(dot, dot, field, field.ident, 0, args, final);
  }

  Value evalChainNode(const Value& dot, const ChainNode& chain, const std::vector<NodePtr>* args,
                      const Value* final) {
    at(chain);
    if (chain.field.empty()) errorf("internal error: no fields in evalChainNode");
    if (chain.node->type == NodeType::Nil)
      errorf("indirection through explicit nil in " + chain.str());
    // Held in this frame because evalFieldChain follows pointers into it until it copies out the
    // result.
    Value pipe = evalArg(dot, ParamType::Any, *chain.node);
    return evalFieldChain(dot, pipe, chain, chain.field, 0, args, final);
  }

  Value evalVariableNode(const Value& dot, const VariableNode& v, const std::vector<NodePtr>* args,
                         const Value* final) {
    at(v);
    const Value& value = varValue(v.ident[0]);
    // ident[0] is the variable's name and the rest are fields, so the chain starts at index 1.
    // args is null when the variable is itself an argument of a call.
    if (v.ident.size() == 1) {
      if (args) notAFunction(*args, final);
      return value;
    }
    return evalFieldChain(dot, value, v, v.ident, 1, args, final);
  }

  Value evalFieldChain(const Value& dot, const Value& receiver, const Node& node,
                       const std::vector<std::string>& ident, std::size_t from,
                       const std::vector<NodePtr>* args, const Value* final) {
    (void)dot;
    const Value* r = &receiver;
    // Compares addresses and not values: evalFieldNode passes dot as the receiver as well, and
    // only then does the type recorded for dot apply.
    std::string_view staticType = &receiver == &dot ? dotStatic_ : std::string_view();
    // Keeps apart two kinds of nil. If key a is missing from a map, .a.b is nil again without an
    // error; if a is present and holds nil, the next pass reports the error for b.
    bool presentNil = false;
    std::size_t n = ident.size();
    for (std::size_t i = from; i < n; ++i) {
      // A nil held by a field or map entry is a nil interface: Go refuses to look into it.
      if (presentNil) errorf("nil pointer evaluating interface {}." + ident[i]);
      // Arguments and a piped value belong to the last name in the chain; the earlier ones are
      // plain lookups.
      bool last = i + 1 == n;
      r = evalField(ident[i], node, last ? args : nullptr, last ? final : nullptr, *r, staticType,
                    presentNil);
    }
    return *r;
  }

  // A field of a record or a key of a map; a missing map key gives nil.
  const Value* evalField(const std::string& name, const Node& node,
                         const std::vector<NodePtr>* args, const Value* final,
                         const Value& receiver, std::string_view& staticType, bool& presentNil) {
    (void)node;
    // Both out-parameters are reset before any return, so nothing from the previous name carries
    // over. The incoming type is kept in typ, as the error at the end is about the receiver.
    presentNil = false;
    std::string_view typ = staticType;
    staticType = std::string_view();
    if (receiver.isNil()) return &kNilValue;
    bool hasArgs = (args && args->size() > 1) || final != nullptr;
    switch (receiver.kind()) {
      case Kind::Record: {
        // A record has a fixed set of fields, so an unknown name falls through to the error below,
        // unlike a missing map key.
        const Field* f = receiver.field(name);
        if (f != nullptr) {
          if (hasArgs) errorf(name + " has arguments but cannot be invoked as function");
          presentNil = f->value.isNil();
          return &f->value;
        }
        break;
      }
      case Kind::Map: {
        if (hasArgs) errorf(name + " is not a method but has arguments");
        auto it = receiver.entries().find(name);
        if (it == receiver.entries().end()) return &kNilValue;
        presentNil = it->second.isNil();
        staticType = elemStaticType(receiver);
        return &it->second;
      }
      default:
        break;
    }
    errorf("can't evaluate field " + name + " in type " +
           (typ.empty() ? goTypeName(receiver) : std::string(typ)));
  }

  // Go reports the declared type: elements of interface containers are "interface {}".
  static std::string_view elemStaticType(const Value& container) {
    std::string_view t = container.typeName();
    // What follows the first bracket is the element type: "[]interface {}" and
    // "map[string]interface {}" both leave "interface {}", while "map[string][]int" leaves "[]int"
    // and gives an empty view. The results are literals or empty, so they don't depend on the
    // container's lifetime.
    auto close = t.find(']');
    if (close != std::string_view::npos && t.substr(close + 1) == "interface {}")
      return "interface {}";
    return std::string_view();
  }

  Value evalFunction(const Value& dot, const IdentifierNode& id, const Node& cmd,
                     const std::vector<NodePtr>* args, const Value* final) {
    at(id);
    // Where both are set, evalCall prefers func to the built-in.
    if (id.func == nullptr && id.builtin == Builtin::None)
      errorf(goQuote(id.ident) + " is not a defined function");
    return evalCall(dot, id, cmd, args, final);
  }

  Value evalCall(const Value& dot, const IdentifierNode& id, const Node& node,
                 const std::vector<NodePtr>* argNodes, const Value* final) {
    const std::string& name = id.ident;
    // The first entry of argNodes is the function's own name. The pointer is null when the
    // function is named as an argument of another call, where it takes no arguments.
    std::size_t nargs = argNodes ? argNodes->size() - 1 : 0;
    auto argAt = [&](std::size_t i) -> const Node& { return *(*argNodes)[i + 1]; };
    const std::vector<ParamType>* params;
    bool variadic;
    ParamType variadicType = ParamType::Any;
    if (id.func) {
      params = &id.func->params;
      variadic = id.func->variadic.has_value();
      if (variadic) variadicType = *id.func->variadic;
    } else {
      const Signature& sig = builtinSignature(id.builtin);
      params = &sig.params;
      variadic = sig.variadic;
    }
    // The piped value counts as one more argument at the end. These checks also keep the later
    // indexing of params within its bounds.
    std::size_t numIn = nargs + (final ? 1 : 0);
    std::size_t numFixed = nargs;
    if (variadic) {
      numFixed = params->size();
      if (numIn < numFixed)
        errorf("wrong number of args for " + name + ": want at least " +
               std::to_string(params->size()) + " got " + std::to_string(nargs));
    } else if (numIn != params->size()) {
      errorf("wrong number of args for " + name + ": want " + std::to_string(params->size()) +
             " got " + std::to_string(numIn));
    }

    // and/or evaluate lazily and return the deciding operand.
    if (!id.func && (id.builtin == Builtin::And || id.builtin == Builtin::Or)) {
      // The first operand whose truth equals isOr decides: or "" "b" returns "b", and 1 0 5
      // returns 0 and never evaluates the 5. If none decides, the result is the last operand or
      // the piped value, which was computed before this call.
      bool isOr = id.builtin == Builtin::Or;
      Value v;
      for (std::size_t i = 0; i < nargs; ++i) {
        v = evalArg(dot, ParamType::Any, argAt(i));
        if (builtin::isTrue(v) == isOr) return v;
      }
      if (final) v = *final;
      return v;
    }

    std::vector<Value> argv;
    argv.reserve(numIn);
    std::size_t i = 0;
    for (; i < numFixed && i < nargs; ++i) argv.push_back(evalArg(dot, (*params)[i], argAt(i)));
    if (variadic)
      for (; i < nargs; ++i) argv.push_back(evalArg(dot, variadicType, argAt(i)));
    if (final) {
      // The type is that of the last position. For 3 | printf "%d" that is index 1, past the one
      // fixed parameter, so the variadic type applies; for "x" | printf it is index 0 and must be
      // a String. Without variadics params can't be empty here, since numIn equals its size.
      ParamType t = variadic ? (numIn - 1 < numFixed ? (*params)[numIn - 1] : variadicType)
                             : (*params)[params->size() - 1];
      argv.push_back(validateType(*final, t));
    }

    std::expected<Value, std::string> result;
    if (id.func) {
      if (!id.func->call)
        result = std::unexpected("call of nil function");
      else
        result = id.func->call(argv);
    } else {
      result = callBuiltin(id.builtin, argv);
    }
    if (!result) {
      // Evaluating the arguments has moved the error position, so it is set back to the call.
      at(node);
      errorf("error calling " + name + ": " + result.error());
    }
    return std::move(*result);
  }

  std::expected<Value, std::string> callBuiltin(Builtin b, std::vector<Value>& argv) {
    // The arguments after the first. An empty argv needs its own case, because data() + 1 would
    // point outside the array and size() - 1 would wrap around.
    std::span<const Value> rest(argv.data() + (argv.empty() ? 0 : 1),
                                argv.empty() ? 0 : argv.size() - 1);
    auto boolResult = [](std::expected<bool, std::string> r) -> std::expected<Value, std::string> {
      if (!r) return std::unexpected(r.error());
      return Value::boolean(*r);
    };
    switch (b) {
      case Builtin::Not:
        return Value::boolean(!builtin::isTrue(argv[0]));
      case Builtin::Len:
        return builtin::length(argv[0]);
      case Builtin::Index:
        return builtin::index(argv[0], rest);
      case Builtin::Slice:
        return builtin::slice(argv[0], rest);
      case Builtin::Call:
        return builtin::call(argv[0], rest);
      case Builtin::Print:
        return Value::string(sprint(argv));
      case Builtin::Println:
        return Value::string(sprintln(argv));
      case Builtin::Printf:
        return Value::string(sprintf(argv[0].asString(), rest));
      case Builtin::Eq:
        return boolResult(builtin::eq(argv[0], rest));
      case Builtin::Ne: {
        auto r = builtin::eq(argv[0], rest);
        if (!r) return std::unexpected(r.error());
        return Value::boolean(!*r);
      }
      case Builtin::Lt:
        return boolResult(builtin::lt(argv[0], argv[1]));
      case Builtin::Le:
        return boolResult(builtin::le(argv[0], argv[1]));
      // Greater is the negation of less-or-equal, and ge below that of less: gt 3 2 asks whether 3
      // <= 2, gets false and returns true. An error must be passed on before negating.
      case Builtin::Gt: {
        auto r = builtin::le(argv[0], argv[1]);
        if (!r) return std::unexpected(r.error());
        return Value::boolean(!*r);
      }
      case Builtin::Ge: {
        auto r = builtin::lt(argv[0], argv[1]);
        if (!r) return std::unexpected(r.error());
        return Value::boolean(!*r);
      }
      // From here on the functions receive the whole argument list, and as their signature sets no
      // minimum it may be empty.
      case Builtin::Html:
        return Value::string(esc::builtinHTML(argv));
      case Builtin::Js:
        return Value::string(esc::builtinJS(argv));
      case Builtin::Urlquery:
        return Value::string(esc::builtinURLQuery(argv));
      case Builtin::EvalArgs:
        return Value::string(esc::evalArgs(argv));
      case Builtin::AttrEscaper:
        return Value::string(esc::attrEscaper(argv));
      case Builtin::CommentEscaper:
        return Value::string(esc::commentEscaper(argv));
      case Builtin::CssEscaper:
        return Value::string(esc::cssEscaper(argv));
      case Builtin::CssValueFilter:
        return Value::string(esc::cssValueFilter(argv));
      case Builtin::HtmlNameFilter:
        return Value::string(esc::htmlNameFilter(argv));
      case Builtin::HtmlEscaper:
        return Value::string(esc::htmlEscaper(argv));
      case Builtin::JsRegexpEscaper:
        return Value::string(esc::jsRegexpEscaper(argv));
      case Builtin::JsStrEscaper:
        return Value::string(esc::jsStrEscaper(argv));
      case Builtin::JsTmplLitEscaper:
        return Value::string(esc::jsTmplLitEscaper(argv));
      case Builtin::JsValEscaper:
        return Value::string(esc::jsValEscaper(argv));
      case Builtin::NospaceEscaper:
        return Value::string(esc::nospaceEscaper(argv));
      case Builtin::RcdataEscaper:
        return Value::string(esc::rcdataEscaper(argv));
      case Builtin::SrcsetEscaper:
        return Value::string(esc::srcsetEscaper(argv));
      case Builtin::UrlEscaper:
        return Value::string(esc::urlEscaper(argv));
      case Builtin::UrlFilter:
        return Value::string(esc::urlFilter(argv));
      case Builtin::UrlNormalizer:
        return Value::string(esc::urlNormalizer(argv));
      // evalCall has dealt with and/or, and evalFunction has refused None. Without a default label
      // the compiler can warn about an enumerator that has no case.
      case Builtin::None:
      case Builtin::And:
      case Builtin::Or:
        break;
    }
    return std::unexpected("unknown function");
  }

  // Checks a computed value against a parameter type without converting it: it is returned as it
  // is or refused. Nil passes only for Any.
  Value validateType(const Value& value, ParamType t) {
    if (value.isNil()) {
      if (t == ParamType::Any) return Value();
      errorf(std::string("invalid value; expected ") + goTypeName(t));
    }
    if (!builtin::assignable(value, t))
      errorf(std::string("wrong type for value; expected ") + goTypeName(t) + "; got " +
             goTypeName(value));
    return value;
  }

  Value evalArg(const Value& dot, ParamType t, const Node& n) {
    at(n);
    // Operands whose type is known only once they are evaluated come first and go through
    // validateType. Literals fall through to the second switch, where the kind of node has to suit
    // the parameter.
    switch (n.type) {
      case NodeType::Dot:
        return validateType(dot, t);
      case NodeType::Nil:
        if (t == ParamType::Any) return Value();
        errorf(std::string("cannot assign nil to ") + goTypeName(t));
      case NodeType::Field:
        return validateType(evalFieldNode(dot, static_cast<const FieldNode&>(n), nullptr, nullptr),
                            t);
      case NodeType::Variable:
        return validateType(
            evalVariableNode(dot, static_cast<const VariableNode&>(n), nullptr, nullptr), t);
      case NodeType::Pipe:
        return validateType(evalPipeline(dot, static_cast<const PipeNode*>(&n)), t);
      case NodeType::Identifier: {
        const auto& id = static_cast<const IdentifierNode&>(n);
        // A function named as an argument is called here without arguments, and its result is
        // passed on.
        return validateType(evalFunction(dot, id, id, nullptr, nullptr), t);
      }
      case NodeType::Chain:
        return validateType(evalChainNode(dot, static_cast<const ChainNode&>(n), nullptr, nullptr),
                            t);
      default:
        break;
    }
    // Each case ends in a return or in errorf, which doesn't return, so none runs into the next.
    switch (t) {
      case ParamType::Bool:
        if (n.type == NodeType::Bool) return Value::boolean(static_cast<const BoolNode&>(n).value);
        errorf("expected bool; found " + n.str());
      case ParamType::Float64:
        if (n.type == NodeType::Number && static_cast<const NumberNode&>(n).isFloat)
          return Value::float64(static_cast<const NumberNode&>(n).f);
        errorf("expected float; found " + n.str());
      case ParamType::Int:
      case ParamType::Int64:
        if (n.type == NodeType::Number && static_cast<const NumberNode&>(n).isInt)
          return Value::integer(static_cast<const NumberNode&>(n).i, t == ParamType::Int ? 0 : 64);
        errorf("expected integer; found " + n.str());
      case ParamType::String:
        if (n.type == NodeType::String)
          return Value::string(static_cast<const StringNode&>(n).text);
        errorf("expected string; found " + n.str());
      case ParamType::Any:
        switch (n.type) {
          case NodeType::Bool:
            return Value::boolean(static_cast<const BoolNode&>(n).value);
          case NodeType::Number:
            return idealConstant(static_cast<const NumberNode&>(n));
          case NodeType::String:
            return Value::string(static_cast<const StringNode&>(n).text);
          default:
            break;
        }
        errorf("can't handle assignment of " + n.str() + " to empty interface argument");
    }
    errorf("can't handle " + n.str() + " for arg");
  }

  void printValue(const Node& n, const Value& v) {
    at(n);
    // Nil is printed as visible text instead of failing, so a missing map key shows up in the
    // output; a function value is an error.
    switch (v.kind()) {
      case Kind::String:
        out_ += v.asString();
        return;
      case Kind::Nil:
        out_ += "<no value>";
        return;
      case Kind::Func:
        errorf("can't print " + n.str() + " of type " + goTypeName(v));
      default:
        out_ += printOne(v);
        return;
    }
  }

  const TemplateSet& set_;
  std::string& out_;
  const Tree* tmpl_ = nullptr;
  const Node* node_ = nullptr;
  // Innermost variable last. During a template call it holds only the callee's variables, while
  // the caller's wait in walkTemplate's frame.
  std::vector<Var> vars_;
  int depth_ = 0;
  std::uintptr_t stackFloor_ = 0;  // see stackFloorFrom
  std::string_view dotStatic_;     // static type of dot when it came out of a container
};

}  // namespace

// Output is appended as the walk goes, so after an error out still holds the text written up to
// that point. Only ExecError becomes a result; other exceptions, such as std::bad_alloc, pass
// through to the caller, even when thrown on a fresh thread.
std::expected<void, std::string> executeTree(const TemplateSet& set, const ast::Tree& tree,
                                             std::string& out, const Value& data) {
  try {
    State s(set, out);
    s.run(tree, data);
    return {};
  } catch (const ExecError& e) {
    return std::unexpected(e.message);
  }
}

}  // namespace tmpl
