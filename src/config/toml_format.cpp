// TOML through toml++.
#include <toml++/toml.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"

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
  for (const auto& [key, node] : members) {
    Node converted = convert(*node);
    // The key's line: a table's own source may be where toml++ made it implicitly.
    const toml::source_index line = key->source().begin.line;
    converted.line = line != 0 ? line : node->source().begin.line;
    table.assign(key->str(), std::move(converted));
  }
  return table;
}

// toml++ turns dotted keys and table headers into nested tables and destroys them
// recursively, so the nesting a file asks for is measured before toml++ reads it: a header's
// key parts, then a key's parts, and the inline tables and arrays around them. Returns the
// line where it first goes deeper than kMaxDepth. Anything malformed is left to toml++.
std::optional<std::size_t> tooDeep(std::string_view text) {
  struct Open {
    int depth;
    bool array;
  };
  std::vector<Open> open;
  std::size_t line = 1;
  int header = 0;      // the depth of the table the latest header names
  int parts = 0;       // key parts (bare words and strings) since the last separator
  int valueDepth = 0;  // the depth of a value after '='
  bool lineStart = true;
  bool inHeader = false;
  bool arrayHeader = false;
  auto isBare = [](char c) { return ascii::isAlnum(c) || c == '_' || c == '-'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r') continue;
    if (c == '\n') {
      ++line;
      lineStart = true;
      parts = 0;
      continue;
    }
    const bool first = lineStart;
    lineStart = false;
    if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multiLine = text.substr(i, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''");
      const std::string_view close = multiLine ? text.substr(i, 3) : text.substr(i, 1);
      std::size_t j = i + close.size();
      for (; j < text.size(); ++j) {
        if (text[j] == '\n') {
          if (!multiLine) break;
          ++line;
        } else if (c == '"' && text[j] == '\\') {
          if (j + 1 < text.size() && text[j + 1] == '\n') ++line;
          ++j;
        } else if (text.substr(j, close.size()) == close) {
          break;
        }
      }
      if (j >= text.size()) return std::nullopt;
      i = multiLine ? j + 2 : j;
      if (!multiLine && text[j] == '\n') --i;  // an unclosed string ends at the line's end
      ++parts;
    } else if (isBare(c)) {
      while (i + 1 < text.size() && isBare(text[i + 1])) ++i;
      ++parts;
    } else if (c == '.') {
      continue;
    } else if (c == '[' && open.empty() && first) {
      inHeader = true;
      arrayHeader = i + 1 < text.size() && text[i + 1] == '[';
      if (arrayHeader) ++i;
      parts = 0;
    } else if (c == ']' && inHeader) {
      header = parts + (arrayHeader ? 1 : 0);
      if (header > kMaxDepth) return line;
      if (arrayHeader && i + 1 < text.size() && text[i + 1] == ']') ++i;
      inHeader = false;
      parts = 0;
    } else if (c == '=') {
      valueDepth = (open.empty() ? header : open.back().depth) + parts;
      if (valueDepth > kMaxDepth) return line;
      parts = 0;
    } else if (c == '[' || c == '{') {
      const int depth = !open.empty() && open.back().array ? open.back().depth + 1 : valueDepth;
      if (depth > kMaxDepth) return line;
      open.push_back({depth, c == '['});
      parts = 0;
    } else if (c == ']' || c == '}') {
      if (!open.empty()) open.pop_back();
      parts = 0;
    } else {
      parts = 0;  // ',' and whatever else separates
    }
  }
  return std::nullopt;
}

}  // namespace

ParseResult parseToml(std::string_view text) {
  if (const std::optional<std::size_t> line = tooDeep(text)) {
    return std::unexpected(depthError(*line));
  }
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
