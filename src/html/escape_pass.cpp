#include "html/escape_pass.h"

namespace html::detail {

void assignEscapers(TemplateMap& templates) {
  // Every action lands in HTML text until the pass follows the markup between actions.
  const Context context;
  for (auto& [name, tmpl] : templates) {
    forEachNode(tmpl->root, [&](Node& node) {
      if (auto* action = std::get_if<ActionNode>(&node.v)) {
        action->escaper = action->pipe.declared.empty() ? chooseEscaper(context) : Escaper::None;
      }
    });
  }
}

}  // namespace html::detail
