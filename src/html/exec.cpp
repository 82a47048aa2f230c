#include "html/exec.h"

#include <array>
#include <deque>
#include <span>
#include <utility>

namespace html::detail {

namespace {

// Template calls deeper than this stop the render: a template that calls itself without end.
constexpr int kMaxCallDepth = 100000;

// Runs a template with an explicit stack of the lists being run, so that neither nesting nor
// recursion of templates grows the thread's stack; only a pipeline's parentheses recurse,
// and the parser bounds those.
class Executor {
 public:
  Executor(std::string& out, const Reader& reader, int translated)
      : out_(out), reader_(reader), translated_(translated) {}

  std::expected<void, std::string> run(const Template& t, const Value& dot) {
    frame_ = {&t, &dot, 0};
    push(Run::Kind::Plain, &t.root, dot, 0);
    while (!runs_.empty()) {
      Run& run = runs_.back();
      if (run.next == run.list->nodes.size()) {
        if (auto done = finish(); !done) return done;
        continue;
      }
      const Node& node = run.list->nodes[run.next++];
      if (auto done = step(node, run.dot); !done) return done;
    }
    return {};
  }

 private:
  using Done = std::expected<void, std::string>;
  // Errors of Done are complete texts naming file and line; errors of Eval say only what went
  // wrong, and the action that evaluated it adds where.
  using Eval = std::expected<Value, std::string>;

  // The running template; variable slot s > 0 lives at vars_[base + s - 1].
  struct Frame {
    const Template* tmpl;
    const Value* dollar;
    size_t base;
  };

  // A list being run, and what happens when it ends.
  struct Run {
    enum class Kind : std::uint8_t { Plain, RangeBody, CallBody };
    Kind kind = Kind::Plain;
    const List* list = nullptr;
    size_t next = 0;
    Value dot;
    size_t scope = 0;  // the variables to keep when it ends
    // RangeBody: the loop and where it is.
    const ControlNode* range = nullptr;
    Value over;
    std::int64_t index = 0;
    Values::const_iterator at{};
    // CallBody: the caller's frame.
    Frame caller{};
  };

  Run& push(Run::Kind kind, const List* list, Value dot, size_t scope) {
    Run& run = runs_.emplace_back();
    run.kind = kind;
    run.list = list;
    run.dot = std::move(dot);
    run.scope = scope;
    return run;
  }

  std::unexpected<std::string> fail(int line, std::string_view what) const {
    return std::unexpected(frame_.tmpl->file + ":" + std::to_string(line) + ": executing \"" +
                           frame_.tmpl->name + "\": " + std::string(what));
  }

  // Declared variables only: $ is never assigned.
  Value& slot(int s) { return vars_[frame_.base + static_cast<size_t>(s) - 1]; }
  const Value& valueOf(int s) const {
    return s == 0 ? *frame_.dollar : vars_[frame_.base + static_cast<size_t>(s) - 1];
  }

  // Declares or sets the pipeline's one variable, if it has one.
  void bind(const Pipeline& pipe, const Value& v) {
    if (pipe.declared.empty()) return;
    if (pipe.assigns) {
      slot(pipe.declared.front()) = v;
    } else {
      vars_.push_back(v);
    }
  }

  // The list on top ended.
  Done finish() {
    Run& run = runs_.back();
    switch (run.kind) {
      case Run::Kind::Plain:
        vars_.resize(run.scope);
        runs_.pop_back();
        return {};
      case Run::Kind::CallBody:
        vars_.resize(frame_.base);
        frame_ = run.caller;
        --calls_;
        runs_.pop_back();
        return {};
      case Run::Kind::RangeBody:
        if (!nextElement(run)) endRange();
        return {};
    }
    return {};
  }

  // Leaves the innermost loop, and the lists inside it.
  void endRange() {
    while (runs_.back().kind != Run::Kind::RangeBody) runs_.pop_back();
    vars_.resize(runs_.back().scope);
    runs_.pop_back();
  }

  // Starts the loop's next pass in run; false when there is none.
  bool nextElement(Run& run) {
    const Pipeline& pipe = run.range->pipe;
    Value key;
    Value element;
    switch (run.over.kind()) {
      case Value::Kind::Map:
        if (run.at == run.over.asMap().end()) return false;
        key = Value::borrowed(run.at->first);
        element = Value::borrowed(run.at->second);
        ++run.at;
        break;
      case Value::Kind::List:
        if (static_cast<size_t>(run.index) >= run.over.asList().size()) return false;
        key = Value::integer(run.index);
        element = run.over.asList()[static_cast<size_t>(run.index)];
        ++run.index;
        break;
      default:  // Int
        if (run.index >= run.over.asInt()) return false;
        key = Value::integer(run.index);
        element = key;
        ++run.index;
        break;
    }
    // With one variable it takes the element; with two, the key (or index) and the element.
    size_t keep = run.scope + (pipe.assigns ? 0 : pipe.declared.size());
    vars_.resize(keep);
    if (pipe.declared.size() == 2) slot(pipe.declared[0]) = std::move(key);
    if (!pipe.declared.empty()) slot(pipe.declared.back()) = element;
    run.dot = std::move(element);
    run.next = 0;
    return true;
  }

  Done step(const Node& node, const Value& dot) {
    switch (node.v.index()) {
      case 0:
        out_ += std::get<TextNode>(node.v).text;
        return {};
      case 1:
        return action(std::get<ActionNode>(node.v), dot);
      case 2:
        return control(std::get<ControlNode>(node.v), dot);
      case 3:
        return call(std::get<TemplateNode>(node.v), dot);
      case 4:
        endRange();
        return {};
      default: {
        while (runs_.back().kind != Run::Kind::RangeBody) runs_.pop_back();
        Run& run = runs_.back();
        if (!nextElement(run)) endRange();
        return {};
      }
    }
  }

  Done action(const ActionNode& action, const Value& dot) {
    if (translated_ >= 0 && !action.translated.empty()) {
      out_ += action.translated[static_cast<size_t>(translated_)];
      return {};
    }
    auto v = evalPipeline(action.pipe, dot);
    if (!v) return fail(action.pipe.line, v.error());
    bind(action.pipe, *v);
    // What html, js or urlquery wrote counts as escaped only when the action ends in that
    // call: kept in a variable or passed on, it is text like any other.
    if (v->escaped() != Escaped::None) {
      const Func* last = action.pipe.commands.back().func;
      bool ends =
          last != nullptr && ((last->id == FuncId::Html && v->escaped() == Escaped::Html) ||
                              (last->id == FuncId::Js && v->escaped() == Escaped::Js) ||
                              (last->id == FuncId::UrlQuery && v->escaped() == Escaped::UrlQuery));
      if (!ends) *v = Value::owned(std::string(v->text()));
    }
    if (v->kind() == Value::Kind::List) {
      // Written as its printed text, so its elements are escaped like any text.
      std::string printed;
      appendPrinted(*v, printed);
      *v = Value::owned(std::move(printed));
    }
    appendEscaped(action.escaper, *v, out_);
    return {};
  }

  Done control(const ControlNode& node, const Value& dot) {
    size_t scope = vars_.size();
    auto v = evalPipeline(node.pipe, dot);
    if (!v) return fail(node.pipe.line, v.error());
    switch (node.kind) {
      case ControlNode::Kind::If:
        bind(node.pipe, *v);
        push(Run::Kind::Plain, isTrue(*v) ? &node.list : &node.elseList, dot, scope);
        return {};
      case ControlNode::Kind::With:
        bind(node.pipe, *v);
        if (isTrue(*v)) {
          push(Run::Kind::Plain, &node.list, std::move(*v), scope);
        } else {
          push(Run::Kind::Plain, &node.elseList, dot, scope);
        }
        return {};
      case ControlNode::Kind::Range:
        break;
    }
    const Value& over = *v;
    switch (over.kind()) {
      case Value::Kind::Map:
      case Value::Kind::List:
      case Value::Kind::Int:
        break;
      case Value::Kind::Nil:
        push(Run::Kind::Plain, &node.elseList, dot, scope);
        return {};
      default:
        return fail(node.pipe.line, "range can't iterate over " + std::string(typeName(over)));
    }
    if (!node.pipe.assigns) vars_.resize(scope + node.pipe.declared.size());
    Run& run = push(Run::Kind::RangeBody, &node.list, Value(), scope);
    run.range = &node;
    run.over = std::move(*v);
    if (run.over.kind() == Value::Kind::Map) run.at = run.over.asMap().begin();
    if (!nextElement(run)) {
      vars_.resize(scope);
      runs_.pop_back();
      push(Run::Kind::Plain, &node.elseList, dot, scope);
    }
    return {};
  }

  Done call(const TemplateNode& node, const Value& dot) {
    if (node.target == nullptr) return fail(node.line, "no such template \"" + node.name + "\"");
    if (calls_ == kMaxCallDepth) {
      return fail(node.line,
                  "exceeded maximum template depth (" + std::to_string(kMaxCallDepth) + ")");
    }
    Value calledDot;
    if (node.pipe) {
      auto v = evalPipeline(*node.pipe, dot);
      if (!v) return fail(node.pipe->line, v.error());
      calledDot = std::move(*v);
    }
    Run& run = push(Run::Kind::CallBody, &node.target->root, std::move(calledDot), vars_.size());
    run.caller = std::exchange(frame_, Frame{node.target, &run.dot, vars_.size()});
    ++calls_;
    return {};
  }

  Eval evalPipeline(const Pipeline& pipe, const Value& dot) {
    Value v;
    for (size_t k = 0; k < pipe.commands.size(); ++k) {
      auto next = evalCommand(pipe.commands[k], dot, k > 0 ? &v : nullptr);
      if (!next) return next;
      v = std::move(*next);
    }
    if (!pipe.unset.empty()) return undefinedVariable(pipe.unset);
    return v;
  }

  static std::unexpected<std::string> undefinedVariable(std::string_view name) {
    return std::unexpected("undefined variable: " + std::string(name));
  }

  // piped: the previous stage's value, which becomes the last argument.
  Eval evalCommand(const Command& command, const Value& dot, Value* piped) {
    if (command.func == nullptr) {
      if (std::holds_alternative<NilArg>(command.args.front().v)) {
        return std::unexpected(std::string("nil is not a command"));
      }
      return evalArg(command.args.front(), dot);
    }
    const Func& f = *command.func;
    size_t count = command.args.size() + (piped != nullptr ? 1 : 0);
    if (auto bad = checkArity(f, static_cast<int>(count)); !bad.empty()) {
      return std::unexpected(std::move(bad));
    }
    if (f.lazy) {
      // and: the first false argument or the last; or: the first true argument or the last.
      bool stopWhen = f.id == FuncId::Or;
      Value last;
      for (const Arg& arg : command.args) {
        auto v = evalArg(arg, dot);
        if (!v || isTrue(*v) == stopWhen) return v;
        last = std::move(*v);
      }
      if (piped != nullptr) return std::move(*piped);
      return last;
    }
    std::array<Value, 4> few;
    std::vector<Value> many;
    std::span<Value> args(few.data(), count);
    if (count > few.size()) {
      many.resize(count);
      args = many;
    }
    for (size_t k = 0; k < command.args.size(); ++k) {
      auto v = evalArg(command.args[k], dot);
      if (!v) return v;
      args[k] = std::move(*v);
    }
    if (piped != nullptr) args.back() = std::move(*piped);
    auto result = callFunc(f, args, reader_);
    if (!result)
      return std::unexpected("error calling " + std::string(f.name) + ": " + result.error());
    return result;
  }

  Eval evalArg(const Arg& arg, const Value& dot) {
    switch (arg.v.index()) {
      case 0:
        return dot;
      case 1:
        return Value();
      case 2:
        return Value::boolean(std::get<BoolArg>(arg.v).value);
      case 3:
        return Value::integer(std::get<IntArg>(arg.v).value);
      case 4:
        return Value::floating(std::get<FloatArg>(arg.v).value);
      case 5:
        return Value::borrowed(std::get<StringArg>(arg.v).value);
      case 6:
        return fields(dot, std::get<FieldArg>(arg.v).names);
      case 7: {
        const auto& v = std::get<VariableArg>(arg.v);
        if (v.slot == kUnsetSlot) return undefinedVariable(v.name);
        return fields(valueOf(v.slot), v.fields);
      }
      case 8: {
        const Func& f = *std::get<FuncArg>(arg.v).func;
        if (auto bad = checkArity(f, 0); !bad.empty()) return std::unexpected(std::move(bad));
        auto result = callFunc(f, {}, reader_);
        if (!result) return std::unexpected(result.error());
        return result;
      }
      case 9: {
        const auto& p = std::get<PipeArg>(arg.v);
        auto v = evalPipeline(p.pipe, dot);
        if (!v || p.fields.empty()) return v;
        return fields(*v, p.fields);
      }
      default:
        return std::unexpected(std::get<OverflowArg>(arg.v).text + " overflows int");
    }
  }

  static Eval fields(const Value& base, const Fields& names) {
    if (names.empty()) return base;
    auto v = fieldOf(base, names.front());
    for (size_t k = 1; v && k < names.size(); ++k) v = fieldOf(*v, names[k]);
    return v;
  }

  std::string& out_;
  const Reader& reader_;
  int translated_;  // the reader's language among those the set was translated for, or -1
  std::vector<Value> vars_;
  // A deque, so that a frame's $ (the dot of its call's run) stays where it is.
  std::deque<Run> runs_;
  Frame frame_{};
  int calls_ = 0;
};

}  // namespace

std::expected<void, std::string> execute(const Template& t, const Value& dot, std::string& out,
                                         const Reader& reader, int translated) {
  return Executor(out, reader, translated).run(t, dot);
}

}  // namespace html::detail
