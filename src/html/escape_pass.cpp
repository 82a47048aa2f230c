#include "html/escape_pass.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "html/html_context.h"

namespace html::detail {

namespace {

class Pass {
 public:
  explicit Pass(Template& t) : t_(t), line_(t.line) {}

  struct Call {
    int line;
    const TemplateNode* node;
  };

  std::expected<Context, std::string> run() { return list(t_.root, Context{}); }
  const std::vector<Call>& calls() const { return calls_; }

  std::unexpected<std::string> fail(int line, std::string_view what) const {
    return std::unexpected(t_.file + ":" + std::to_string(line) + ": " + std::string(what));
  }

 private:
  std::expected<Context, std::string> list(List& l, Context c) {
    for (Node& node : l.nodes) {
      auto next = visit(node, c);
      if (!next) return next;
      c = *next;
    }
    return c;
  }

  std::expected<Context, std::string> visit(Node& node, Context c) {
    if (auto* text = std::get_if<TextNode>(&node.v)) {
      auto next = advance(c, text->text);
      if (!next) return fail(line_, next.error());
      line_ += static_cast<int>(std::count(text->text.begin(), text->text.end(), '\n'));
      return next;
    }
    if (auto* action = std::get_if<ActionNode>(&node.v)) {
      line_ = action->pipe.line;
      if (!action->pipe.declared.empty()) {
        action->escaper = Escaper::None;
        return c;
      }
      c = beforeAction(c);
      auto escaper = chooseEscaper(c);
      if (!escaper) return fail(line_, escaper.error());
      action->escaper = *escaper;
      return afterAction(c);
    }
    if (auto* control = std::get_if<ControlNode>(&node.v)) return visitControl(*control, c);
    if (auto* call = std::get_if<TemplateNode>(&node.v)) {
      line_ = call->line;
      if (c != Context{}) {
        return fail(call->line, "{{template \"" + call->name + "\"}} is called in " +
                                    std::string(describe(c)) +
                                    "; templates are called only where HTML text is expected");
      }
      calls_.push_back({call->line, call});
      return c;
    }
    int line = std::holds_alternative<BreakNode>(node.v) ? std::get<BreakNode>(node.v).line
                                                         : std::get<ContinueNode>(node.v).line;
    if (!rangeStarts_.empty() && rangeStarts_.back() != c) {
      return fail(line, std::string(std::holds_alternative<BreakNode>(node.v) ? "{{break}}"
                                                                              : "{{continue}}") +
                            " in a different context than its {{range}} starts in");
    }
    return c;
  }

  std::expected<Context, std::string> visitControl(ControlNode& node, Context c) {
    line_ = node.pipe.line;
    int line = node.pipe.line;
    std::string_view name = node.kind == ControlNode::Kind::If     ? "{{if}}"
                            : node.kind == ControlNode::Kind::With ? "{{with}}"
                                                                   : "{{range}}";
    bool range = node.kind == ControlNode::Kind::Range;
    if (range) rangeStarts_.push_back(c);
    auto body = list(node.list, c);
    if (range) rangeStarts_.pop_back();
    if (!body) return body;
    auto other = list(node.elseList, c);
    if (!other) return other;
    // A loop's body runs again from where it ended.
    if (range && !join(*body, c)) {
      return fail(line, "{{range}} body ends in a different context than it starts in");
    }
    auto joined = join(*body, *other);
    if (!joined) return fail(line, std::string(name) + " branches end in different contexts");
    if (range) {
      joined = join(*joined, c);
      if (!joined)
        return fail(line, "{{range}} body ends in a different context than it starts in");
    }
    return *joined;
  }

  Template& t_;
  int line_;
  std::vector<Call> calls_;
  std::vector<Context> rangeStarts_;
};

}  // namespace

std::expected<void, std::string> assignEscapers(TemplateMap& templates) {
  std::map<const Template*, Context> ends;
  std::vector<std::pair<const Template*, std::vector<Pass::Call>>> calls;
  for (auto& [name, tmpl] : templates) {
    Pass pass(*tmpl);
    auto end = pass.run();
    if (!end) return std::unexpected(std::move(end.error()));
    ends[tmpl.get()] = *end;
    calls.emplace_back(tmpl.get(), pass.calls());
  }
  for (auto& [caller, list] : calls) {
    for (const Pass::Call& call : list) {
      const Template* target = call.node->target;
      if (target == nullptr || ends[target] == Context{}) continue;
      return std::unexpected(caller->file + ":" + std::to_string(call.line) + ": {{template \"" +
                             call.node->name + "\"}}: the template ends in " +
                             std::string(describe(ends[target])) + ", not in HTML text");
    }
  }
  return {};
}

}  // namespace html::detail
