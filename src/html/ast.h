// The parsed form of a template: built once at load time, read-only while rendering.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "html/escape.h"
#include "html/funcs.h"

namespace html::detail {

// Deepest nesting of {{if}}, {{with}}, {{range}} and {{block}} in one template. Loading runs
// on a thread of its own with a stack sized for it; rendering keeps its own stack.
inline constexpr int kMaxNesting = 10000;
// Deepest nesting of parentheses in a pipeline: evaluating them recurses on the rendering
// thread's stack.
inline constexpr int kMaxParenDepth = 200;

struct Node;
struct Arg;

struct List {
  std::vector<Node> nodes;

  List() = default;
  List(const List&) = default;
  List(List&&) noexcept = default;
  List& operator=(const List&) = default;
  List& operator=(List&&) noexcept = default;
  // Takes nested lists apart one by one, so that freeing deep nesting does not recurse.
  ~List();
};

// A variable is a slot in the running template's variable stack; slot 0 is $. The parser
// gives every declaration the slot the executor will push it into.
using Fields = std::vector<std::string>;

// The slot of a name that is in scope where the template says it but never set when it runs:
// one only assigned ($x = 1 with no $x := before), or used inside its own declaration
// ($x := $x) with none outside. Loading accepts it; running the pipeline fails.
inline constexpr int kUnsetSlot = -1;

struct DotArg {};
struct NilArg {};
struct BoolArg {
  bool value;
};
struct IntArg {
  std::int64_t value;
};
struct FloatArg {
  double value;
};
struct OverflowArg {  // an integer above the int range that fits 64 bits unsigned
  std::string text;   // as written: evaluating it fails with "<text> overflows int"
};
struct StringArg {
  std::string value;
};
struct FieldArg {  // .a.b
  Fields names;
};
struct VariableArg {  // $x.a.b
  std::string name;
  int slot;
  Fields fields;
};
struct FuncArg {  // a function name as an argument: called with no arguments
  const Func* func;
};

// One stage of a pipeline: a function and its arguments, or a single operand (func null,
// one arg).
struct Command {
  const Func* func = nullptr;
  std::vector<Arg> args;
};

struct Pipeline {
  int line = 0;
  std::vector<int> declared;  // slots set by the pipeline's value
  bool assigns = false;       // $x = ... sets existing variables instead of declaring
  // The first variable assigned that holds kUnsetSlot: the pipeline fails once its commands
  // ran, before anything is set.
  std::string unset;
  std::vector<Command> commands;
};

struct PipeArg {  // (pipeline).a.b
  Pipeline pipe;
  Fields fields;
};

struct Arg {
  std::variant<DotArg, NilArg, BoolArg, IntArg, FloatArg, StringArg, FieldArg, VariableArg, FuncArg,
               PipeArg, OverflowArg>
      v;
};

struct TextNode {
  std::string text;
};

struct ActionNode {
  Pipeline pipe;
  Escaper escaper = Escaper::None;  // set for every output action after parsing
  // For an action that writes a literal text through t alone ({{t "Sign up"}}): what it writes
  // in each language the set was translated for (TemplateSet::translateFor), in their order.
  std::vector<std::string> translated;
};

struct ControlNode {
  enum class Kind : std::uint8_t { If, With, Range };
  Kind kind;
  Pipeline pipe;
  List list;
  List elseList;
};

struct Template;

struct TemplateNode {
  int line;
  std::string name;
  std::optional<Pipeline> pipe;  // none: the called template's dot is nil
  Template* target = nullptr;    // resolved once every file is loaded; null if missing
};

struct BreakNode {
  int line;
};
struct ContinueNode {
  int line;
};

struct Node {
  std::variant<TextNode, ActionNode, ControlNode, TemplateNode, BreakNode, ContinueNode> v;
};

struct Template {
  std::string name;
  std::string file;  // as error texts show it
  int line;
  List root;
};

inline List::~List() {
  std::vector<Node> pending = std::move(nodes);
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    if (auto* control = std::get_if<ControlNode>(&node.v)) {
      for (List* inner : {&control->list, &control->elseList}) {
        for (Node& n : inner->nodes) pending.push_back(std::move(n));
        inner->nodes.clear();
      }
    }
  }
}

// True for a body of nothing but white space (comments leave no node): such a definition
// never replaces another of the same name.
inline bool isEmptyBody(const List& list) {
  for (const Node& node : list.nodes) {
    const auto* text = std::get_if<TextNode>(&node.v);
    if (text == nullptr) return false;
    for (char c : text->text) {
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
  }
  return true;
}

// Every template of a set by name; the nodes hold pointers to their call targets, so the
// templates stay where they are.
using TemplateMap = std::map<std::string, std::unique_ptr<Template>, std::less<>>;

// Calls visit(node) for every node of list, branches included, parents first.
template <typename F>
void forEachNode(List& list, F&& visit) {
  for (Node& node : list.nodes) {
    visit(node);
    if (auto* control = std::get_if<ControlNode>(&node.v)) {
      forEachNode(control->list, visit);
      forEachNode(control->elseList, visit);
    }
  }
}

}  // namespace html::detail
