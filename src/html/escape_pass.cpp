/*
 * Walks templates while tracking the HTML context their output has reached, and stores in each
 * output action the escaper for the place where it lands. Pass walks the nodes of one template,
 * handing the context from node to node; at a call it asks SetPass, which starts another Pass for
 * the callee or returns a remembered result. Results are kept per template and start context, and
 * a template called in a context other than the default gets its own copy. assignEscapers starts
 * the walks, pages first.
 */
#include "html/escape_pass.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "html/html_context.h"

namespace html::detail {

namespace {

// Template calls followed through different templates at load time; deeper chains are
// refused rather than risk the stack.
constexpr int kMaxCallChain = 1000;

// Packs a context into one number for use as a map key. Each field has its own bits: state 0-4,
// delim 5-6, element 7-9, attr 10-12, urlPart 13-14, then one bit each for jsCtx, endTag and
// regexClass, and tmplBraces from 18 up. An enum that outgrows its width would spill into its
// neighbour and make different contexts share an entry.
std::uint32_t pack(const Context& c) {
  return static_cast<std::uint32_t>(c.state) | static_cast<std::uint32_t>(c.delim) << 5 |
         static_cast<std::uint32_t>(c.element) << 7 | static_cast<std::uint32_t>(c.attr) << 10 |
         static_cast<std::uint32_t>(c.urlPart) << 13 | static_cast<std::uint32_t>(c.jsCtx) << 15 |
         static_cast<std::uint32_t>(c.endTag) << 16 |
         static_cast<std::uint32_t>(c.regexClass) << 17 |
         static_cast<std::uint32_t>(c.tmplBraces) << 18;
}

// html escapes for text and quoted values: an action that calls it may not write into an
// unquoted attribute value, which its output cannot end.
std::optional<std::string> misplacedEscaper(const Pipeline& pipe, const Context& at) {
  // Only an unquoted value, as in <p title={{html .X}}>, is refused; in text and in quoted values
  // the html function is accepted.
  if (at.state != Context::State::AttrValue || at.delim != Context::Delim::Unquoted) {
    return std::nullopt;
  }
  for (const Command& command : pipe.commands) {
    if (command.func != nullptr && command.func->id == FuncId::Html) {
      return "predefined escaper \"html\" disallowed in template";
    }
  }
  return std::nullopt;
}

class SetPass;

class Pass {
 public:
  Pass(SetPass& set, Template& t) : set_(set), t_(t), line_(t.line) {}

  std::expected<Context, std::string> run(Context start) { return list(t_.root, start); }

  // Puts this template's file and the line in front, as in "file:12: what". Errors that come back
  // from a called template already have this prefix and are passed on unchanged.
  std::unexpected<std::string> fail(int line, std::string_view what) const {
    return std::unexpected(t_.file + ":" + std::to_string(line) + ": " + std::string(what));
  }

 private:
  // Each node starts in the context where the one before it ended, and the first failure ends the
  // walk. An empty list returns c unchanged.
  std::expected<Context, std::string> list(List& l, Context c) {
    for (Node& node : l.nodes) {
      auto next = visit(node, c);
      if (!next) return next;
      c = *next;
    }
    return c;
  }

  std::expected<Context, std::string> visit(Node& node, Context c);
  std::expected<Context, std::string> visitControl(ControlNode& node, Context c);

  SetPass& set_;
  Template& t_;
  // The line for error texts: set by nodes that record their own line, and moved on by the
  // newlines in text between them.
  int line_;
  // Start contexts of the loops being walked, innermost last. Each Pass has its own, so a called
  // template does not see its caller's loops.
  std::vector<Context> rangeStarts_;
};

class SetPass {
 public:
  SetPass(TemplateMap& templates, std::vector<std::unique_ptr<Template>>& derived)
      : derived_(derived) {
    // Copies are made from the templates as parsed, before any pass rewrites their text.
    for (auto& [name, tmpl] : templates) pristine_.emplace(tmpl.get(), *tmpl);
  }

  // The template that runs for a call of original at c, and the context after it.
  std::expected<std::pair<Template*, Context>, std::string> call(Template* original, Context c) {
    auto key = std::make_pair(static_cast<const Template*>(original), pack(c));
    auto found = entries_.find(key);
    if (found != entries_.end()) {
      Entry& e = found->second;
      // A failure is remembered like a result: the same call from elsewhere gets the same text
      // without another walk.
      if (!e.error.empty()) return std::unexpected(e.error);
      if (e.running) {
        // A call of itself: assume it ends where it starts, and check that once it is done.
        e.assumed = true;
        return std::make_pair(e.tmpl, c);
      }
      return std::make_pair(e.tmpl, e.end);
    }
    if (chain_ >= kMaxCallChain) {
      return std::unexpected(original->file + ":" + std::to_string(original->line) +
                             ": template calls nested too deeply to escape");
    }
    Template* tmpl = original;
    // Escapers are stored in the nodes, so one body cannot serve two contexts: called in text and
    // inside an attribute, it needs two sets. The default context uses the original itself.
    if (c != Context{}) {
      derived_.push_back(std::make_unique<Template>(pristine_.at(original)));
      tmpl = derived_.back().get();
    }
    // Entered and marked as running before the walk, so that a call of itself finds this entry
    // instead of recursing without end.
    Entry& e = entries_[key];
    e.tmpl = tmpl;
    e.running = true;
    ++chain_;
    auto end = Pass(*this, *tmpl).run(c);
    --chain_;
    Entry& done = entries_[key];
    done.running = false;
    // After an inner call of itself, the nodes were walked as if that call had ended in c. If the
    // real end differs, their escapers were chosen for the wrong context, so the template is
    // refused.
    if (end && done.assumed && *end != c) {
      end = std::unexpected(tmpl->file + ":" + std::to_string(tmpl->line) + ": template \"" +
                            tmpl->name + "\" calls itself in " + std::string(describe(c)) +
                            " but ends in " + std::string(describe(*end)));
    }
    if (!end) {
      done.error = end.error();
      return std::unexpected(std::move(end.error()));
    }
    done.end = *end;
    return std::make_pair(tmpl, *end);
  }

 private:
  // The memory of one template in one start context. end means something only once running is
  // false and error is empty.
  struct Entry {
    Template* tmpl = nullptr;
    Context end;
    bool running = false;
    bool assumed = false;
    std::string error;
  };

  std::map<const Template*, Template> pristine_;
  std::map<std::pair<const Template*, std::uint32_t>, Entry> entries_;
  // Owned by the caller. Holding pointers keeps each copy at its address while the vector grows,
  // which entries_ and the call targets rely on.
  std::vector<std::unique_ptr<Template>>& derived_;
  // Walks now under way, one inside the other; it goes down again after each, so it measures depth
  // and not the total.
  int chain_ = 0;
};

std::expected<Context, std::string> Pass::visit(Node& node, Context c) {
  if (auto* text = std::get_if<TextNode>(&node.v)) {
    auto next = advance(c, text->text);
    // The newlines are added only after this, so an error names the line where the text begins and
    // not the one inside it.
    if (!next) return fail(line_, next.error());
    line_ += static_cast<int>(std::count(text->text.begin(), text->text.end(), '\n'));
    return next;
  }
  if (auto* action = std::get_if<ActionNode>(&node.v)) {
    line_ = action->pipe.line;
    // A pipeline that sets variables writes nothing, so the context passes through unchanged.
    if (!action->pipe.declared.empty()) {
      action->escaper = Escaper::None;
      return c;
    }
    // Done before the check and the choice, because both must judge the context in which the value
    // really lands.
    c = beforeAction(c);
    if (auto misplaced = misplacedEscaper(action->pipe, c)) return fail(line_, *misplaced);
    auto escaper = chooseEscaper(c);
    if (!escaper) return fail(line_, escaper.error());
    action->escaper = *escaper;
    return afterAction(c);
  }
  if (auto* control = std::get_if<ControlNode>(&node.v)) return visitControl(*control, c);
  if (auto* call = std::get_if<TemplateNode>(&node.v)) {
    line_ = call->line;
    // A call of a missing template fails when it runs, so nothing after it is written.
    if (call->target == nullptr) return c;
    auto target = set_.call(call->target, c);
    if (!target) return std::unexpected(std::move(target.error()));
    // Points the call at the copy made for this context, so rendering can follow target without
    // knowing about contexts.
    call->target = target->first;
    return target->second;
  }
  int line = std::holds_alternative<BreakNode>(node.v) ? std::get<BreakNode>(node.v).line
                                                       : std::get<ContinueNode>(node.v).line;
  // Both statements leave the body early, so the context here must be the one the innermost loop
  // started in; otherwise the next round or the text after the loop would be escaped for the wrong
  // place.
  if (!rangeStarts_.empty() && rangeStarts_.back() != c) {
    return fail(line, std::string(std::holds_alternative<BreakNode>(node.v) ? "{{break}}"
                                                                            : "{{continue}}") +
                          " in a different context than its {{range}} starts in");
  }
  return c;
}

std::expected<Context, std::string> Pass::visitControl(ControlNode& node, Context c) {
  line_ = node.pipe.line;
  // Kept apart from line_, which moves on while the branches are walked; errors about the whole
  // block name its opening line.
  int line = node.pipe.line;
  std::string_view name = node.kind == ControlNode::Kind::If     ? "{{if}}"
                          : node.kind == ControlNode::Kind::With ? "{{with}}"
                                                                 : "{{range}}";
  bool range = node.kind == ControlNode::Kind::Range;
  if (range) rangeStarts_.push_back(c);
  auto body = list(node.list, c);
  // Removed before the else list is walked: a {{break}} there belongs to the loop outside, if
  // there is one.
  if (range) rangeStarts_.pop_back();
  if (!body) return body;
  if (range) {
    // A loop's body runs again from where it ended: it must reach the same context from
    // there, and the escapers it keeps are those chosen from the joined start.
    auto again = join(*body, c);
    // If the joined context equals c, the first walk already holds for every round. Otherwise the
    // body is walked again from the joined context, which overwrites the escapers set the first
    // time.
    if (again && *again != c) {
      rangeStarts_.push_back(*again);
      auto second = list(node.list, *again);
      rangeStarts_.pop_back();
      if (!second) return second;
      again = join(*second, *again);
    }
    if (!again) return fail(line, "{{range}} body ends in a different context than it starts in");
    body = *again;
  }
  // The else list starts from c as well. When it is empty it ends in c, so a block without
  // {{else}} must end in a context that can be joined with the one before it.
  auto other = list(node.elseList, c);
  if (!other) return other;
  auto joined = join(*body, *other);
  if (!joined) return fail(line, std::string(name) + " branches end in different contexts");
  return *joined;
}

}  // namespace

std::expected<void, std::string> assignEscapers(TemplateMap& templates,
                                                const std::set<std::string, std::less<>>& pages,
                                                std::vector<std::unique_ptr<Template>>& derived,
                                                DeferredErrors& deferred) {
  // Built before any walk, since it copies the templates while they are still as parsed.
  SetPass set(templates, derived);
  for (auto& [name, tmpl] : templates) {
    if (!pages.contains(name)) continue;
    auto done = set.call(tmpl.get(), Context{});
    // A failing page ends the whole pass, and the pages after it are not walked.
    if (!done) return std::unexpected(std::move(done.error()));
  }
  for (auto& [name, tmpl] : templates) {
    if (pages.contains(name)) continue;
    auto done = set.call(tmpl.get(), Context{});
    // Templates that are not pages are tried from the default context too, but a failure is only
    // filed under the template's name and the rest go on. One that a page already called in that
    // context just returns its remembered result.
    if (!done) deferred.emplace(name, std::move(done.error()));
  }
  return {};
}

}  // namespace html::detail
