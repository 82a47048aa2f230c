/*
 * Parses one template source by recursive descent into a list of definitions, the file's own
 * template first. The lexer's tokens are read through a single position; parseItems handles text
 * and actions, parseControl and parseBody call it again for nested lists, and parsePipeline goes
 * down through commands and operands to literals. Variables are resolved to numbered slots while
 * parsing, so the scope list must grow and shrink in step with the nesting. The first error ends
 * the parse, and for that reason counters are not restored on failure paths.
 */
#include "html/parser.h"

#include <algorithm>
#include <span>
#include <utility>

#include "html/lexer.h"
#include "html/literal.h"

namespace html::detail {

namespace {

// Errors inside the parser carry only a line; run adds the file name once, at the outermost level.
template <typename T>
using Result = std::expected<T, SourceError>;

std::unexpected<SourceError> failAt(int line, std::string message) {
  return std::unexpected(SourceError{line, std::move(message)});
}

std::string describe(const Token& t) {
  switch (t.kind) {
    case TokenKind::Eof:
      return "EOF";
    case TokenKind::Space:
      return "space";
    default:
      return "<" + std::string(t.text) + ">";
  }
}

// Where the items of a list stopped.
enum class Stop : std::uint8_t { Eof, End, Else };

class Parser {
 public:
  // Keeps a view of the tokens and a reference to the error, so lexed must outlive the parser.
  Parser(std::string_view file, const LexResult& lexed)
      : file_(file), toks_(lexed.tokens), lexError_(lexed.error) {}

  // Works once per parser, because the definitions are moved out at the end.
  std::expected<std::vector<Definition>, std::string> run(std::string_view name) {
    // Reserves the first place for the file's own template. Its body stays empty until the parse
    // is over, so addDefinition compares later definitions with an empty list here.
    defs_.push_back({Definition::Kind::Define, Template{std::string(name), file_, 1, {}}});
    List root;
    auto stop = parseItems(root, true);
    if (!stop) {
      return std::unexpected(file_ + ":" + std::to_string(stop.error().line) + ": " +
                             stop.error().message);
    }
    // The root is built in a local and moved in last, since addDefinition may grow defs_ and would
    // invalidate a reference held into it.
    defs_.front().tmpl.root = std::move(root);
    return std::move(defs_);
  }

 private:
  // The token stream always ends with Eof or Error, which reads go on returning.
  const Token& at(size_t k) const { return toks_[std::min(k, toks_.size() - 1)]; }
  const Token& next() { return at(pos_++); }
  const Token& peek() const { return at(pos_); }
  void skipSpace() {
    while (peek().kind == TokenKind::Space) ++pos_;
  }
  const Token& nextNonSpace() {
    skipSpace();
    return next();
  }
  const Token& peekNonSpace() {
    skipSpace();
    return peek();
  }

  std::unexpected<SourceError> unexpected(const Token& t, std::string_view context) const {
    // An Error token stands for the lexer's own problem, so its message is more exact than
    // "unexpected" and replaces it.
    if (t.kind == TokenKind::Error && lexError_) return std::unexpected(*lexError_);
    return failAt(t.line, "unexpected " + describe(t) + " in " + std::string(context));
  }

  Result<void> expectRightDelim(std::string_view context) {
    const Token& t = nextNonSpace();
    if (t.kind != TokenKind::RightDelim) return unexpected(t, context);
    return {};
  }

  // Each successful call must be paired with a --depth_ by the caller once the nested part is
  // parsed. The limit bounds the recursion, and with it the stack a deeply nested source can use.
  Result<void> enter(int line) {
    if (++depth_ > kMaxNesting) return failAt(line, "actions nested too deeply");
    return {};
  }

  Result<std::string> templateName(std::string_view context) {
    const Token& t = nextNonSpace();
    if (t.kind != TokenKind::String && t.kind != TokenKind::RawString) {
      return unexpected(t, context);
    }
    auto name = unquoteString(t.text);
    if (!name) return failAt(t.line, name.error());
    return *name;
  }

  Result<void> addDefinition(Definition::Kind kind, std::string name, int line, List body) {
    for (const Definition& d : defs_) {
      // Only two non-empty bodies of the same kind clash. A define and a block may share a name,
      // and an empty body may stand beside a full one; both entries are then kept in source order
      // of their ends.
      if (d.kind == kind && d.tmpl.name == name && !isEmptyBody(d.tmpl.root) &&
          !isEmptyBody(body)) {
        return failAt(line, "template \"" + name + "\" defined twice (first at line " +
                                std::to_string(d.tmpl.line) + ")");
      }
    }
    defs_.push_back({kind, Template{std::move(name), file_, line, std::move(body)}});
    return {};
  }

  static void appendText(List& list, std::string_view text) {
    // Joins text split by something that leaves no node: in a{{define "x"}}b{{end}}c the root gets
    // one text node, "ac".
    if (!list.nodes.empty()) {
      if (auto* last = std::get_if<TextNode>(&list.nodes.back().v)) {
        last->text += text;
        return;
      }
    }
    list.nodes.push_back({TextNode{std::string(text)}});
  }

  // The items of one list, up to {{end}}, {{else}} or the end of the source. Variables
  // declared in the list go out of scope at its end. After {{else}} the position is just
  // past the keyword, so the caller can see an "else if".
  Result<Stop> parseItems(List& list, bool top) {
    size_t scope = vars_.size();
    auto stop = parseItemsInScope(list, top);
    vars_.resize(scope);
    return stop;
  }

  Result<Stop> parseItemsInScope(List& list, bool top) {
    while (true) {
      const Token& t = next();
      if (t.kind == TokenKind::Text) {
        appendText(list, t.text);
        continue;
      }
      // Not an error here even inside a nested list: the caller knows which action was left open
      // and reports it through missingEnd.
      if (t.kind == TokenKind::Eof) return Stop::Eof;
      if (t.kind != TokenKind::LeftDelim) return unexpected(t, "text");

      const Token& k = nextNonSpace();
      // Overwritten by each action, so when a list stops at {{else}} it holds the line of that
      // very keyword, which missingEnd needs.
      stopLine_ = k.line;
      switch (k.kind) {
        case TokenKind::End:
        case TokenKind::Else: {
          bool isEnd = k.kind == TokenKind::End;
          if (top) return failAt(k.line, isEnd ? "unexpected {{end}}" : "unexpected {{else}}");
          if (isEnd) {
            if (auto r = expectRightDelim("end"); !r) return std::unexpected(r.error());
            return Stop::End;
          }
          // The closing delimiter is left unread, because parseControl must first see whether
          // another keyword follows.
          return Stop::Else;
        }
        case TokenKind::Define: {
          // top is false in every nested list, define bodies included, so definitions cannot be
          // nested in anything.
          if (!top) return failAt(k.line, "{{define}} is only allowed at the top level");
          if (auto r = parseDefine(k.line); !r) return std::unexpected(r.error());
          continue;
        }
        default:
          if (auto r = parseAction(list, k); !r) return std::unexpected(r.error());
          continue;
      }
    }
  }

  // The parse functions on the recursive path build nodes straight into their list and keep
  // few locals, so deep nesting needs little stack.
  Result<void> parseAction(List& list, const Token& k) {
    switch (k.kind) {
      case TokenKind::If:
        return parseControl(list, ControlNode::Kind::If, k.line);
      case TokenKind::With:
        return parseControl(list, ControlNode::Kind::With, k.line);
      case TokenKind::Range:
        return parseControl(list, ControlNode::Kind::Range, k.line);
      case TokenKind::Template:
        return parseTemplateCall(list, k.line, "template clause");
      case TokenKind::Block:
        return parseBlock(list, k.line);
      case TokenKind::Break:
      case TokenKind::Continue:
        return parseLoopControl(list, k);
      default: {
        // k was already consumed but is the first token of the pipeline, so it is handed back.
        --pos_;
        auto pipe = parsePipeline("command", 1, TokenKind::RightDelim);
        if (!pipe) return std::unexpected(pipe.error());
        list.nodes.push_back({ActionNode{std::move(*pipe), Escaper::None, {}}});
        return {};
      }
    }
  }

  Result<void> parseLoopControl(List& list, const Token& k) {
    bool isBreak = k.kind == TokenKind::Break;
    // parseBody resets this count, so a {{break}} in a {{block}} body fails even when the block
    // itself stands inside a {{range}}.
    if (rangeDepth_ == 0) {
      return failAt(k.line,
                    isBreak ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
    }
    if (auto r = expectRightDelim(isBreak ? "break" : "continue"); !r) return r;
    if (isBreak) {
      list.nodes.push_back({BreakNode{k.line}});
    } else {
      list.nodes.push_back({ContinueNode{k.line}});
    }
    return {};
  }

  static std::string_view keyword(ControlNode::Kind kind) {
    switch (kind) {
      case ControlNode::Kind::If:
        return "if";
      case ControlNode::Kind::With:
        return "with";
      case ControlNode::Kind::Range:
        return "range";
    }
    return "";
  }

  // Succeeds only for Stop::End. An open action is reported at the line where it began, a surplus
  // {{else}} at its own line, as with the second one in {{if .A}}x{{else}}y{{else}}z{{end}}.
  Result<void> missingEnd(std::string_view what, int line, Stop stop) const {
    if (stop == Stop::Eof) {
      return failAt(line, "unexpected EOF: {{" + std::string(what) + "}} has no {{end}}");
    }
    if (stop == Stop::Else) {
      return failAt(stopLine_, "unexpected {{else}} in {{" + std::string(what) + "}}");
    }
    return {};
  }

  Result<void> parseControl(List& into, ControlNode::Kind kind, int line) {
    if (auto r = enter(line); !r) return r;
    std::string_view word = keyword(kind);
    // Taken before the pipeline is read, so a variable declared in it is visible in both branches
    // and gone after {{end}}.
    size_t scope = vars_.size();
    ControlNode node{kind, {}, {}, {}};
    if (auto pipe =
            parsePipeline(word, kind == ControlNode::Kind::Range ? 2 : 1, TokenKind::RightDelim)) {
      node.pipe = std::move(*pipe);
    } else {
      return std::unexpected(pipe.error());
    }

    bool range = kind == ControlNode::Kind::Range;
    // Raised for the main list only. The {{else}} list of a range is not part of its loop, so a
    // {{break}} there belongs to an outer range or fails.
    rangeDepth_ += range ? 1 : 0;
    auto stop = parseItems(node.list, false);
    rangeDepth_ -= range ? 1 : 0;
    if (!stop) return std::unexpected(stop.error());

    if (*stop == Stop::Else) {
      const Token& after = peekNonSpace();
      // Only the same keyword chains. {{else if .B}} inside a {{with}} goes to the other branch
      // and fails at expectRightDelim.
      bool chained = (kind == ControlNode::Kind::If && after.kind == TokenKind::If) ||
                     (kind == ControlNode::Kind::With && after.kind == TokenKind::With);
      if (chained) {
        // {{else if x}} / {{else with x}}: a nested control that shares this one's {{end}}.
        next();
        // The nested call reads up to and including the shared {{end}}, so this level must not
        // look for another. Each link of a chain counts as one more nesting level until that
        // {{end}}.
        if (auto r = parseControl(node.elseList, kind, after.line); !r) return r;
        stop = Stop::End;
      } else {
        if (auto r = expectRightDelim("else"); !r) return r;
        stop = parseItems(node.elseList, false);
        if (!stop) return std::unexpected(stop.error());
      }
    }
    if (auto r = missingEnd(word, line, *stop); !r) return r;
    vars_.resize(scope);
    --depth_;
    into.nodes.push_back({std::move(node)});
    return {};
  }

  // A body between the current {{...}} and its {{end}}, as its own template: own variables,
  // no enclosing range.
  Result<List> parseBody(std::string_view what, int line) {
    // A body starts with just $ in slot 0, so slot numbers begin afresh and names of the
    // surrounding template are undefined in it. The old scope is put back before the result is
    // examined.
    auto savedVars = std::exchange(vars_, {{"$", 0}});
    int savedRange = std::exchange(rangeDepth_, 0);
    List body;
    auto stop = parseItems(body, false);
    vars_ = std::move(savedVars);
    rangeDepth_ = savedRange;
    if (!stop) return std::unexpected(stop.error());
    if (auto r = missingEnd(what, line, *stop); !r) return std::unexpected(r.error());
    return body;
  }

  // Calls no enter, as a define is accepted only at the top level and cannot add to the nesting.
  Result<void> parseDefine(int line) {
    auto name = templateName("define clause");
    if (!name) return std::unexpected(name.error());
    if (auto r = expectRightDelim("define clause"); !r) return std::unexpected(r.error());
    auto body = parseBody("define", line);
    if (!body) return std::unexpected(body.error());
    return addDefinition(Definition::Kind::Define, std::move(*name), line, std::move(*body));
  }

  // {{template "name"}} or {{template "name" pipeline}}; also the call half of a block.
  Result<void> parseTemplateCall(List& into, int line, std::string_view context) {
    auto name = templateName(context);
    if (!name) return std::unexpected(name.error());
    TemplateNode node{line, std::move(*name), std::nullopt, nullptr};
    // Either way the closing delimiter is consumed: here by next, otherwise by parsePipeline.
    if (peekNonSpace().kind == TokenKind::RightDelim) {
      next();
    } else if (auto pipe = parsePipeline(context, 0, TokenKind::RightDelim)) {
      node.pipe = std::move(*pipe);
    } else {
      return std::unexpected(pipe.error());
    }
    into.nodes.push_back({std::move(node)});
    return {};
  }

  // {{block "name" pipeline}}: unlike a template call, the pipeline is not optional.
  Result<void> parseBlock(List& into, int line) {
    auto name = templateName("block clause");
    if (!name) return std::unexpected(name.error());
    auto pipe = parsePipeline("block clause", 0, TokenKind::RightDelim);
    if (!pipe) return std::unexpected(pipe.error());
    // The call stays where the block stands while the body becomes a separate definition. The name
    // is copied here because the definition takes it below. Blocks inside the body are added to
    // defs_ before this one.
    into.nodes.push_back({TemplateNode{line, *name, std::move(*pipe), nullptr}});
    if (auto r = enter(line); !r) return r;
    auto body = parseBody("block", line);
    if (!body) return std::unexpected(body.error());
    --depth_;
    return addDefinition(Definition::Kind::Block, std::move(*name), line, std::move(*body));
  }

  // The innermost variable of that name in scope, else kUnsetSlot for a name the pipeline
  // being read declares or assigns: it is in scope from there on, but holds no value before
  // the pipeline ends.
  Result<int> slotOf(const Token& t) const {
    // Searching from the back lets an inner declaration hide an outer one: after {{$x := 1}}{{if
    // .A}}{{$x := 2}} the name $x means slot 2, and slot 1 again after {{end}}.
    for (size_t k = vars_.size(); k-- > 0;) {
      if (vars_[k].name == t.text) return vars_[k].slot;
    }
    // Looked at last, so in {{$x := $x}} the right side reads an $x declared earlier if there is
    // one.
    if (std::find(pending_.begin(), pending_.end(), t.text) != pending_.end()) return kUnsetSlot;
    return failAt(t.line, "undefined variable \"" + std::string(t.text) + "\"");
  }

  // The slot the next declaration is pushed into: one past the last variable that has one.
  int nextSlot() const {
    // Names without a slot are skipped: with $ in slot 0 and an unset $y after it, the next
    // declaration gets slot 1.
    for (size_t k = vars_.size(); k-- > 0;) {
      if (vars_[k].slot != kUnsetSlot) return vars_[k].slot + 1;
    }
    return 0;
  }

  // [$x :=] command [| command ...] up to end (consumed). maxDeclared is how many variables
  // may be set (0 where none may).
  Result<Pipeline> parsePipeline(std::string_view context, int maxDeclared, TokenKind end) {
    Pipeline pipe;
    pipe.line = peekNonSpace().line;
    std::vector<const Token*> names;
    if (maxDeclared > 0 && peek().kind == TokenKind::Variable) {
      // A leading variable may be a declaration or just an operand, which only the token after it
      // tells. The position is kept so that the operand case can be read again.
      size_t start = pos_;
      names.push_back(&next());
      const Token* after = &nextNonSpace();
      if (after->kind == TokenKind::Comma) {
        if (maxDeclared < 2) {
          return failAt(after->line, "too many declarations in " + std::string(context));
        }
        const Token& second = nextNonSpace();
        if (second.kind != TokenKind::Variable) return unexpected(second, context);
        names.push_back(&second);
        after = &nextNonSpace();
        // After a comma there is no way back to an operand, so := or = is required.
        if (after->kind != TokenKind::Declare && after->kind != TokenKind::Assign) {
          return unexpected(*after, context);
        }
      }
      if (after->kind == TokenKind::Declare || after->kind == TokenKind::Assign) {
        pipe.assigns = after->kind == TokenKind::Assign;
      } else {
        // The variable was an ordinary operand, as in {{$x.Name}} or {{$x | f}}; parseCommand
        // reads it from the start.
        names.clear();
        pos_ = start;
      }
    }

    // A pipeline inside this one's parentheses sees the same names.
    std::vector<std::string_view> outerPending = pending_;
    // A parenthesized pipeline may declare nothing, so names is empty there and the outer pending
    // names stay visible.
    if (!names.empty()) {
      pending_.clear();
      for (const Token* name : names) pending_.push_back(name->text);
    }
    // stage counts from 0 and lets parseCommand refuse anything but a function after the first
    // '|'.
    for (int stage = 0;; ++stage) {
      auto command = parseCommand(context, end, stage);
      if (!command) return std::unexpected(command.error());
      pipe.commands.push_back(std::move(*command));
      const Token& t = nextNonSpace();
      if (t.kind == end) break;
      if (t.kind != TokenKind::Pipe) return unexpected(t, context);
      // A '|' with nothing after it adds no stage.
      if (peekNonSpace().kind == end) {
        next();
        break;
      }
    }
    // Must come before the names are looked up below. Otherwise slotOf would find an assigned name
    // in pending_ itself, and an undeclared one would never be added to vars_.
    pending_ = std::move(outerPending);

    for (const Token* name : names) {
      if (!pipe.assigns) {
        // Declared only now, after the commands are parsed, so they could not use the new slot.
        // Each push moves nextSlot on: with just $ in scope, {{range $i, $v := .L}} gives $i slot
        // 1 and $v slot 2.
        pipe.declared.push_back(nextSlot());
        vars_.push_back({std::string(name->text), pipe.declared.back()});
        continue;
      }
      auto slot = slotOf(*name);
      if (!slot) {
        // Assigned but never declared: in scope from here, set by nothing.
        slot = kUnsetSlot;
        vars_.push_back({std::string(name->text), kUnsetSlot});
      }
      // Slot 0 is the $ a template starts with, so {{$ = 1}} fails, while {{$ := 1}} declares a
      // new variable in a slot of its own.
      if (*slot == 0) return failAt(name->line, "cannot assign to $");
      // Keeps the first name that has no slot; a second one does not replace it.
      if (*slot == kUnsetSlot && pipe.unset.empty()) pipe.unset = name->text;
      pipe.declared.push_back(*slot);
    }
    return pipe;
  }

  Result<Command> parseCommand(std::string_view context, TokenKind end, int stage) {
    Command command;
    const Token* head = nullptr;
    while (true) {
      const Token& t = peekNonSpace();
      if (t.kind == TokenKind::Pipe || t.kind == end) break;
      if (head == nullptr) head = &t;
      auto arg = parseOperand(context);
      if (!arg) return std::unexpected(arg.error());
      auto* func = std::get_if<FuncArg>(&arg->v);
      // Only a function in first position is called by this command. A function name further on is
      // kept as an argument.
      if (&t == head && func != nullptr) {
        command.func = func->func;
      } else {
        command.args.push_back(std::move(*arg));
      }
      // Uses peek rather than peekNonSpace because the space is what separates operands: "a""b"
      // fails, "a" "b" gives two.
      const Token& after = peek();
      if (after.kind != TokenKind::Space && after.kind != TokenKind::Pipe && after.kind != end) {
        return unexpected(after, "operand");
      }
    }
    // Reached for an empty command, as in {{}} or before the bar in {{| f}}.
    if (head == nullptr) {
      return failAt(peek().line, "missing value for " + std::string(context));
    }
    // Argument counts are checked when the command runs: a call in a branch never taken
    // does not stop the set from loading.
    if (command.func != nullptr) return command;
    // Without a function the command is a single value, so {{.A 1}} fails. Such a value cannot
    // receive an earlier result either: {{1 | .A}} is refused, and its stage 1 is reported as
    // stage 2.
    if (command.args.size() > 1) {
      return failAt(head->line, "can't give argument to non-function " + std::string(head->text));
    }
    if (stage > 0) {
      return failAt(head->line,
                    "non executable command in pipeline stage " + std::to_string(stage + 1));
    }
    return command;
  }

  Result<Arg> parseOperand(std::string_view context) {
    auto term = parseTerm(context);
    if (!term) return term;
    // Spaces are not skipped, so .A.B is one operand with two names and .A .B is two operands.
    // Literals, nil and function names take no fields, and "a".B fails.
    while (peek().kind == TokenKind::Field) {
      const Token& field = next();
      std::string name(field.text.substr(1));
      if (auto* f = std::get_if<FieldArg>(&term->v)) {
        f->names.push_back(std::move(name));
      } else if (auto* v = std::get_if<VariableArg>(&term->v)) {
        v->fields.push_back(std::move(name));
      } else if (auto* p = std::get_if<PipeArg>(&term->v)) {
        p->fields.push_back(std::move(name));
      } else {
        return failAt(field.line, "unexpected " + describe(field) + " after a term");
      }
    }
    return term;
  }

  Result<Arg> parseTerm(std::string_view context) {
    const Token& t = next();
    switch (t.kind) {
      case TokenKind::Field:
        return Arg{FieldArg{{std::string(t.text.substr(1))}}};
      case TokenKind::Variable: {
        // Resolved at this point of the source, so the node keeps the slot that was in scope here
        // whatever is declared later.
        auto slot = slotOf(t);
        if (!slot) return std::unexpected(slot.error());
        return Arg{VariableArg{std::string(t.text), *slot, {}}};
      }
      case TokenKind::LeftParen: {
        // Counts parentheses open at the same time, not their total: (f) (g) reaches 1 twice. It
        // has its own limit beside that of enter, since parentheses recurse without adding list
        // nesting.
        if (++parens_ > kMaxParenDepth) return failAt(t.line, "actions nested too deeply");
        Arg arg{PipeArg{}};
        // The pipeline ends at ')' and consumes it, so a }} before that is an error.
        auto pipe = parsePipeline("parenthesized pipeline", 0, TokenKind::RightParen);
        if (!pipe) return std::unexpected(pipe.error());
        std::get<PipeArg>(arg.v).pipe = std::move(*pipe);
        --parens_;
        return arg;
      }
      default:
        return parseLiteral(t, context);
    }
  }

  Result<Arg> parseLiteral(const Token& t, std::string_view context) const {
    switch (t.kind) {
      case TokenKind::Identifier: {
        // Names are resolved while parsing, so an unknown function fails the load even in a branch
        // that would never run.
        const Func* f = findFunc(t.text);
        if (f == nullptr) {
          return failAt(t.line, "function \"" + std::string(t.text) + "\" not defined");
        }
        return Arg{FuncArg{f}};
      }
      case TokenKind::Dot:
        return Arg{DotArg{}};
      case TokenKind::Nil:
        return Arg{NilArg{}};
      case TokenKind::Bool:
        return Arg{BoolArg{t.text == "true"}};
      case TokenKind::Number: {
        auto n = parseNumber(t.text);
        if (!n) return failAt(t.line, n.error());
        switch (n->kind) {
          case Number::Kind::Int:
            return Arg{IntArg{n->i}};
          case Number::Kind::Float:
            return Arg{FloatArg{n->f}};
          // Keeps the source text because the value does not fit the integer node.
          case Number::Kind::Unsigned:
            return Arg{OverflowArg{std::string(t.text)}};
        }
        return unexpected(t, context);
      }
      case TokenKind::Char: {
        auto c = unquoteChar(t.text);
        if (!c) return failAt(t.line, c.error());
        // A character constant becomes a plain integer: 'a' is 97.
        return Arg{IntArg{*c}};
      }
      case TokenKind::String:
      case TokenKind::RawString: {
        auto s = unquoteString(t.text);
        if (!s) return failAt(t.line, s.error());
        return Arg{StringArg{std::move(*s)}};
      }
      default:
        // Also where an Error token in operand position ends up, so the lexer's message comes
        // through.
        return unexpected(t, context);
    }
  }

  std::string file_;
  // Must not be empty, as at computes the last index from its size.
  std::span<const Token> toks_;
  const std::optional<SourceError>& lexError_;
  size_t pos_ = 0;
  // The variables in scope, innermost last; $ first.
  struct Var {
    std::string name;
    int slot;  // kUnsetSlot: in scope, never set
  };
  std::vector<Var> vars_{{"$", 0}};
  // The names the pipeline being read declares or assigns, for a use of them inside it.
  std::vector<std::string_view> pending_;
  // Open control actions and blocks, checked against kMaxNesting by enter.
  int depth_ = 0;
  int parens_ = 0;
  // Ranges around the current position within the template being read; 0 means {{break}} and
  // {{continue}} are refused.
  int rangeDepth_ = 0;
  int stopLine_ = 0;
  std::vector<Definition> defs_;
};

}  // namespace

std::expected<std::vector<Definition>, std::string> parseFile(std::string_view file,
                                                              std::string_view name,
                                                              std::string_view source) {
  // Held in a named local because the parser only refers to it, and its tokens in turn point into
  // source. Both stay alive until run has returned.
  LexResult lexed = lex(source);
  return Parser(file, lexed).run(name);
}

}  // namespace html::detail
