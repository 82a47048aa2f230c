// YAML through yaml-cpp. Scalars are untyped here: a plain 8080 is the text "8080".
#include <yaml-cpp/yaml.h>

#include <string>

#include "config/document.h"

namespace config::detail {
namespace {

Node convert(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      Table table;
      for (const auto& member : node) {
        // Only scalar keys can be named by a dotted key.
        if (!member.first.IsScalar()) continue;
        table.assign(member.first.Scalar(), convert(member.second));
      }
      return Node::tableNode(std::move(table));
    }
    case YAML::NodeType::Sequence:
      return Node::listNode();
    case YAML::NodeType::Scalar:
      return Node::textNode(node.Scalar());
    default:  // null or undefined
      return Node::textNode("");
  }
}

}  // namespace

ParseResult parseYaml(std::string_view text) {
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    if (!root.IsMap()) return Table{};
    return std::move(convert(root).members);
  } catch (const YAML::Exception& error) {
    if (error.mark.is_null()) return std::unexpected(error.msg);
    return std::unexpected("line " + std::to_string(error.mark.line + 1) + ", column " +
                           std::to_string(error.mark.column + 1) + ": " + error.msg);
  }
}

}  // namespace config::detail
