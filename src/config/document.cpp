#include "config/document.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace config::detail {

Node Node::textNode(std::string value, std::size_t line) {
  Node node;
  node.text = std::move(value);
  node.line = line;
  return node;
}

Node Node::listNode(std::size_t line) {
  Node node;
  node.kind = Kind::kList;
  node.line = line;
  return node;
}

Node Node::tableNode() {
  return tableNode(Table{});
}

Node Node::tableNode(Table members, std::size_t line) {
  Node node;
  node.kind = Kind::kTable;
  node.members = std::move(members);
  node.line = line;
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

Table& Table::section(std::string_view key, std::size_t line) {
  std::string lower = ascii::lowered(key);
  Node* existing = slot(lower);
  if (existing == nullptr) {
    index_.emplace(lower, entries_.size());
    entries_.push_back(Entry{std::move(lower), Node::tableNode(Table{}, line)});
    return entries_.back().value.members;
  }
  if (existing->kind != Node::Kind::kTable) *existing = Node::tableNode(Table{}, line);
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

std::string quote(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += "\\x";
      ascii::appendHexByte(out, byte);
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      continue;
    }
    // A well-formed UTF-8 sequence is kept, except the C1 controls; stray bytes are escaped.
    const utf8::Rune rune = utf8::decode(text.substr(i));
    if (!rune.valid) {
      out += "\\x";
      ascii::appendHexByte(out, byte);
      continue;
    }
    const std::uint32_t cp = rune.value;
    const std::size_t length = rune.length;
    if (cp < 0xA0) {
      out += "\\u00";
      ascii::appendHexByte(out, static_cast<unsigned char>(cp));
    } else {
      out.append(text.substr(i, length));
    }
    i += length - 1;
  }
  out += '"';
  return out;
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
