/*
 * Holds the lookup and update side of the parsed tree, plus the number, error and escape helpers
 * its parsers share. A Table keeps entries in a vector and an index from lower-case key to
 * position. Both writing methods lower the key and ask slot first; only a new key grows the two
 * containers, which must grow together because a stored position is used without a bounds check.
 */
#include "config/document.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "text/ascii.h"

namespace config::detail {

Node Node::textNode(std::string value) {
  Node node;
  node.text = std::move(value);
  return node;
}

Node Node::listNode() {
  Node node;
  node.kind = Kind::kList;
  return node;
}

Node Node::tableNode() {
  return tableNode(Table{});
}

Node Node::tableNode(Table members) {
  Node node;
  node.kind = Kind::kTable;
  node.members = std::move(members);
  return node;
}

Node* Table::slot(std::string_view lowerKey) {
  const auto found = index_.find(lowerKey);
  return found == index_.end() ? nullptr : &entries_[found->second].value;
}

const Node* Table::find(std::string_view lowerKey) const {
  const auto found = index_.find(lowerKey);
  return found == index_.end() ? nullptr : &entries_[found->second].value;
}

void Table::assign(std::string_view key, Node value) {
  std::string lower = ascii::lowered(key);
  // Replacing in place keeps the first position: a=1, b=2, A=3 leaves a, b with a holding 3.
  if (Node* existing = slot(lower)) {
    *existing = std::move(value);
    return;
  }
  // The index goes first: size() is still the new entry's position, and lower is moved away on the
  // next line.
  index_.emplace(lower, entries_.size());
  entries_.push_back(Entry{std::move(lower), std::move(value)});
}

// The reference points into entries_, so adding another key to this same table may reallocate and
// leave it dangling.
Table& Table::section(std::string_view key) {
  std::string lower = ascii::lowered(key);
  Node* existing = slot(lower);
  if (existing == nullptr) {
    index_.emplace(lower, entries_.size());
    entries_.push_back(Entry{std::move(lower), Node::tableNode()});
    return entries_.back().value.members;
  }
  if (existing->kind != Node::Kind::kTable) *existing = Node::tableNode();
  return existing->members;
}

std::string formatFloat(double value) {
  char buffer[512];
  // Positional notation for the magnitudes people write by hand; beyond them it would be a
  // long run of zeros, so the exponent form is kinder.
  const double magnitude = std::fabs(value);
  // 1e20 becomes a 1 and twenty zeros, but 1e21 stays 1e+21.
  const bool positional =
      !std::isfinite(value) || magnitude == 0.0 || (magnitude >= 1e-6 && magnitude < 1e21);
  auto result = positional
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                    : std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string lineError(std::size_t line, std::string_view message) {
  return "line " + std::to_string(line) + ": " + std::string(message);
}

std::string depthError(std::size_t line) {
  return lineError(line, "nesting deeper than " + std::to_string(kMaxDepth));
}

std::optional<char> quotedEscape(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 't':
      return '\t';
    case 'r':
      return '\r';
    case '"':
    case '\\':
      return c;
    default:
      return std::nullopt;
  }
}

}  // namespace config::detail
