#include "html/exec.h"

#include <array>
#include <span>
#include <utility>

namespace html::detail {

namespace {

class Executor {
 public:
  explicit Executor(std::string& out) : out_(out) {}

  std::expected<void, std::string> run(const Template& t, const Value& dot) {
    frame_ = {&t, &dot, 0};
    auto done = execList(t.root, dot);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

 private:
  enum class Flow : std::uint8_t { Normal, Break, Continue };
  // Errors of Done are complete texts naming file and line; errors of Eval say only what went
  // wrong, and the action that evaluated it adds where.
  using Done = std::expected<Flow, std::string>;
  using Eval = std::expected<Value, std::string>;

  // The running template; variable slot s > 0 lives at vars_[base + s - 1].
  struct Frame {
    const Template* tmpl;
    const Value* dollar;
    size_t base;
  };

  class Deeper {
   public:
    explicit Deeper(int& depth) : depth_(depth) { ++depth_; }
    ~Deeper() { --depth_; }
    Deeper(const Deeper&) = delete;
    Deeper& operator=(const Deeper&) = delete;
    bool tooDeep() const { return depth_ > kMaxDepth; }

   private:
    int& depth_;
  };

  std::unexpected<std::string> fail(int line, std::string_view what) const {
    return std::unexpected(frame_.tmpl->file + ":" + std::to_string(line) + ": executing \"" +
                           frame_.tmpl->name + "\": " + std::string(what));
  }

  std::unexpected<std::string> tooDeep(int line) const {
    return fail(line, "exceeded maximum template depth (" + std::to_string(kMaxDepth) + ")");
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

  Done execList(const List& list, const Value& dot) {
    size_t scope = vars_.size();
    for (const Node& node : list.nodes) {
      Done done = execNode(node, dot);
      if (!done || *done != Flow::Normal) {
        vars_.resize(scope);
        return done;
      }
    }
    vars_.resize(scope);
    return Flow::Normal;
  }

  Done execNode(const Node& node, const Value& dot) {
    switch (node.v.index()) {
      case 0:
        out_ += std::get<TextNode>(node.v).text;
        return Flow::Normal;
      case 1: {
        const auto& action = std::get<ActionNode>(node.v);
        auto v = evalPipeline(action.pipe, dot);
        if (!v) return fail(action.pipe.line, v.error());
        bind(action.pipe, *v);
        // What html, js or urlquery wrote counts as escaped only when the action ends in that
        // call: kept in a variable or passed on, it is text like any other.
        if (v->escaped() != Escaped::None) {
          const Func* last = action.pipe.commands.back().func;
          bool ends = last != nullptr &&
                      ((last->id == FuncId::Html && v->escaped() == Escaped::Html) ||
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
        return Flow::Normal;
      }
      case 2:
        return execControl(std::get<ControlNode>(node.v), dot);
      case 3:
        return execTemplate(std::get<TemplateNode>(node.v), dot);
      case 4:
        return Flow::Break;
      default:
        return Flow::Continue;
    }
  }

  Done execControl(const ControlNode& node, const Value& dot) {
    Deeper deeper(depth_);
    if (deeper.tooDeep()) return tooDeep(node.pipe.line);
    size_t scope = vars_.size();
    auto v = evalPipeline(node.pipe, dot);
    if (!v) return fail(node.pipe.line, v.error());
    Done done;
    switch (node.kind) {
      case ControlNode::Kind::If:
        bind(node.pipe, *v);
        done = execList(isTrue(*v) ? node.list : node.elseList, dot);
        break;
      case ControlNode::Kind::With:
        bind(node.pipe, *v);
        done = isTrue(*v) ? execList(node.list, *v) : execList(node.elseList, dot);
        break;
      case ControlNode::Kind::Range:
        done = execRange(node, *v, dot);
        break;
    }
    vars_.resize(scope);
    return done;
  }

  Done execRange(const ControlNode& node, const Value& over, const Value& dot) {
    const Pipeline& pipe = node.pipe;
    if (!pipe.assigns) vars_.resize(vars_.size() + pipe.declared.size());
    // With one variable it takes the element; with two, the key (or index) and the element.
    auto step = [&](Value key, const Value& element) -> Done {
      if (pipe.declared.size() == 2) slot(pipe.declared[0]) = std::move(key);
      if (!pipe.declared.empty()) slot(pipe.declared.back()) = element;
      Done done = execList(node.list, element);
      if (done && *done == Flow::Continue) return Flow::Normal;
      return done;
    };
    bool any = false;
    switch (over.kind()) {
      case Value::Kind::Map:
        for (const auto& [key, element] : over.asMap()) {
          any = true;
          Done done = step(Value::borrowed(key), Value::borrowed(element));
          if (!done) return done;
          if (*done == Flow::Break) return Flow::Normal;
        }
        break;
      case Value::Kind::List: {
        std::int64_t i = 0;
        for (const Value& element : over.asList()) {
          any = true;
          Done done = step(Value::integer(i++), element);
          if (!done) return done;
          if (*done == Flow::Break) return Flow::Normal;
        }
        break;
      }
      case Value::Kind::Int:
        for (std::int64_t i = 0; i < over.asInt(); ++i) {
          any = true;
          Done done = step(Value::integer(i), Value::integer(i));
          if (!done) return done;
          if (*done == Flow::Break) return Flow::Normal;
        }
        break;
      case Value::Kind::Nil:
        break;
      default:
        return fail(pipe.line, "range can't iterate over " + std::string(typeName(over)));
    }
    if (any) return Flow::Normal;
    return execList(node.elseList, dot);
  }

  Done execTemplate(const TemplateNode& node, const Value& dot) {
    if (node.target == nullptr) return fail(node.line, "no such template \"" + node.name + "\"");
    Deeper deeper(depth_);
    if (deeper.tooDeep()) return tooDeep(node.line);
    Value calledDot;
    if (node.pipe) {
      auto v = evalPipeline(*node.pipe, dot);
      if (!v) return fail(node.pipe->line, v.error());
      calledDot = std::move(*v);
    }
    Frame caller = std::exchange(frame_, Frame{node.target, &calledDot, vars_.size()});
    Done done = execList(node.target->root, calledDot);
    vars_.resize(frame_.base);
    frame_ = caller;
    if (!done) return done;
    return Flow::Normal;
  }

  Eval evalPipeline(const Pipeline& pipe, const Value& dot) {
    Value v;
    for (size_t k = 0; k < pipe.commands.size(); ++k) {
      auto next = evalCommand(pipe.commands[k], dot, k > 0 ? &v : nullptr);
      if (!next) return next;
      v = std::move(*next);
    }
    return v;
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
    auto result = callFunc(f, args);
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
        return fields(valueOf(v.slot), v.fields);
      }
      case 8: {
        const Func& f = *std::get<FuncArg>(arg.v).func;
        if (auto bad = checkArity(f, 0); !bad.empty()) return std::unexpected(std::move(bad));
        auto result = callFunc(f, {});
        if (!result) return std::unexpected(result.error());
        return result;
      }
      default: {
        const auto& p = std::get<PipeArg>(arg.v);
        auto v = evalPipeline(p.pipe, dot);
        if (!v || p.fields.empty()) return v;
        return fields(*v, p.fields);
      }
    }
  }

  static Eval fields(const Value& base, const Fields& names) {
    if (names.empty()) return base;
    auto v = fieldOf(base, names.front());
    for (size_t k = 1; v && k < names.size(); ++k) v = fieldOf(*v, names[k]);
    return v;
  }

  std::string& out_;
  std::vector<Value> vars_;
  Frame frame_{};
  int depth_ = 0;
};

}  // namespace

std::expected<void, std::string> execute(const Template& t, const Value& dot, std::string& out) {
  return Executor(out).run(t, dot);
}

}  // namespace html::detail
