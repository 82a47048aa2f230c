// TOML through toml++.
#include <toml++/toml.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "config/document.h"

namespace config::detail {
namespace {

template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Table convertTable(const toml::table& source);

Node convert(const toml::node& node) {
  if (const auto* table = node.as_table()) return Node::tableNode(convertTable(*table));
  if (node.is_array()) return Node::listNode();
  if (const auto* text = node.as_string()) return Node::textNode(text->get());
  if (const auto* integer = node.as_integer())
    return Node::textNode(std::to_string(integer->get()));
  if (const auto* number = node.as_floating_point())
    return Node::textNode(formatFloat(number->get()));
  if (const auto* truth = node.as_boolean()) return Node::textNode(truth->get() ? "true" : "false");
  if (const auto* date = node.as_date()) return Node::textNode(streamed(date->get()));
  if (const auto* time = node.as_time()) return Node::textNode(streamed(time->get()));
  if (const auto* stamp = node.as_date_time()) return Node::textNode(streamed(stamp->get()));
  return Node::textNode("");
}

// toml++ keeps keys sorted; document order decides which of two keys that differ only in
// letter case wins.
Table convertTable(const toml::table& source) {
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [key, node] : source) members.emplace_back(&key, &node);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    const toml::source_position& left = a.first->source().begin;
    const toml::source_position& right = b.first->source().begin;
    return left.line != right.line ? left.line < right.line : left.column < right.column;
  });
  Table table;
  for (const auto& [key, node] : members) table.assign(key->str(), convert(*node));
  return table;
}

}  // namespace

ParseResult parseToml(std::string_view text) {
  try {
    const toml::table root = toml::parse(text);
    return convertTable(root);
  } catch (const toml::parse_error& error) {
    const toml::source_position& where = error.source().begin;
    return std::unexpected("line " + std::to_string(where.line) + ", column " +
                           std::to_string(where.column) + ": " + std::string(error.description()));
  }
}

}  // namespace config::detail
