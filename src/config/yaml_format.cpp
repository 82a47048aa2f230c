// YAML through libyaml's event parser; the tree is built here. Plain scalars are read by the
// YAML 1.2 core schema (null, truth values, integers, floats), so a number reads as its decimal
// text; quoted and block scalars are always text. Anchors, aliases and merge keys ("<<",
// YAML 1.1 rules) are resolved here, with bounds on depth and on the nodes aliases copy,
// since a few lines of aliases can otherwise stand for billions of nodes.
#include <yaml.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"

namespace config::detail {
namespace {

// Nodes that anchors, aliases and merge keys may copy. What the text builds directly is
// bounded by its length; copies are not, since a few lines of aliases can name billions.
constexpr std::size_t kMaxCopies = 100'000;

bool isDigits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (const char c : text) {
    const int digit = ascii::hexValue(c);
    if (digit < 0 || digit >= base) return false;
  }
  return true;
}

// [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
bool isFloat(std::string_view text) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && ascii::isDigit(text[i])) ++i;
    return i > from;
  };
  const bool whole = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits() && !whole) return false;
  } else if (!whole) {
    return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// An integer in the given base as decimal text, or nullopt when it does not fit 64 bits.
std::optional<std::string> integer(bool negative, std::string_view digits, int base) {
  std::uint64_t magnitude = 0;
  const auto result =
      std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return std::nullopt;
  if (magnitude == 0) return "0";
  if (negative && magnitude > std::uint64_t{1} << 63) return std::nullopt;
  return (negative ? "-" : "") + std::to_string(magnitude);
}

// A plain scalar by the core schema: what it reads as.
std::string resolvePlain(std::string_view text) {
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") return "";
  if (text == "true" || text == "True" || text == "TRUE") return "true";
  if (text == "false" || text == "False" || text == "FALSE") return "false";

  std::string_view unsigned_ = text;
  const bool negative = text.front() == '-';
  if (text.front() == '+' || negative) unsigned_.remove_prefix(1);
  if (unsigned_ == ".inf" || unsigned_ == ".Inf" || unsigned_ == ".INF") {
    return formatFloat(negative ? -std::numeric_limits<double>::infinity()
                                : std::numeric_limits<double>::infinity());
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return formatFloat(std::numeric_limits<double>::quiet_NaN());
  }
  if (unsigned_.starts_with("0x") || unsigned_.starts_with("0o")) {
    const int base = unsigned_[1] == 'x' ? 16 : 8;
    const std::string_view digits = unsigned_.substr(2);
    if (!isDigits(digits, base)) return std::string(text);
    return integer(negative, digits, base).value_or(std::string(text));
  }
  if (isDigits(unsigned_, 10)) {
    if (auto decimal = integer(negative, unsigned_, 10)) return *decimal;
  }
  if (isFloat(unsigned_)) {
    double value = 0;
    const auto result =
        std::from_chars(unsigned_.data(), unsigned_.data() + unsigned_.size(), value);
    if (result.ec == std::errc()) return formatFloat(negative ? -value : value);
  }
  return std::string(text);
}

std::size_t countNodes(const Node& node) {
  std::size_t count = 1;
  for (const Entry& entry : node.members.entries()) count += countNodes(entry.value);
  return count;
}

// A finished node with what the bounds need to know about it.
struct Built {
  Node node;
  std::size_t nodes = 1;
  int height = 0;  // tables and lists below and including it
};

class Builder {
 public:
  // Takes one event; an error names its line.
  std::expected<void, std::string> take(const yaml_event_t& event) {
    const std::size_t line = event.start_mark.line + 1;
    switch (event.type) {
      case YAML_DOCUMENT_START_EVENT:
        if (++documents_ > 1) return std::unexpected(lineError(line, "more than one document"));
        return {};
      case YAML_SCALAR_EVENT: {
        const auto& scalar = event.data.scalar;
        std::string text(reinterpret_cast<const char*>(scalar.value), scalar.length);
        const bool plain = scalar.style == YAML_PLAIN_SCALAR_STYLE;
        const std::string_view tag =
            scalar.tag == nullptr ? "" : reinterpret_cast<const char*>(scalar.tag);
        const bool textTag = tag == "!" || tag == "tag:yaml.org,2002:str";
        const bool mergeKey = plain && tag.empty() && text == "<<";
        if (plain && !textTag) text = resolvePlain(text);
        Built built{Node::textNode(std::move(text), line), 1, 0};
        if (scalar.anchor != nullptr) {
          auto kept = remember(reinterpret_cast<const char*>(scalar.anchor), built, line);
          if (!kept) return kept;
        }
        return put(std::move(built), line, 0, mergeKey);
      }
      case YAML_ALIAS_EVENT: {
        const std::string name(reinterpret_cast<const char*>(event.data.alias.anchor));
        const auto found = anchors_.find(name);
        if (found == anchors_.end()) {
          return std::unexpected(lineError(line, "unknown anchor \"" + name + "\""));
        }
        const Built& anchored = *found->second;
        if (stack_.size() + static_cast<std::size_t>(anchored.height) >
            static_cast<std::size_t>(kMaxDepth)) {
          return std::unexpected(depthError(line));
        }
        // A list's elements are dropped, so nothing is copied into one.
        if (!stack_.empty() && !stack_.back().mapping && !stack_.back().mergeList) return {};
        // The copy is written where the alias stands.
        Built copy = anchored;
        copy.node.line = line;
        return put(std::move(copy), line, anchored.nodes, false);
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) {
          return std::unexpected(depthError(line));
        }
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        const yaml_char_t* anchor =
            mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor;
        Frame frame;
        frame.mapping = mapping;
        frame.built.node = mapping ? Node::tableNode(Table{}, line) : Node::listNode(line);
        frame.built.height = 1;
        if (anchor != nullptr) frame.anchor = reinterpret_cast<const char*>(anchor);
        frame.mergeList = !mapping && !stack_.empty() && stack_.back().mapping &&
                          stack_.back().haveKey && stack_.back().keyIsMerge;
        stack_.push_back(std::move(frame));
        return {};
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        if (!frame.anchor.empty()) {
          if (auto kept = remember(frame.anchor, frame.built, line); !kept) return kept;
        }
        if (frame.mergeList) return merge(frame.merges, line);
        return put(std::move(frame.built), line, 0, false);
      }
      default:  // stream start and end, document end
        return {};
    }
  }

  Node& root() { return root_; }

 private:
  struct Frame {
    bool mapping = false;
    Built built;
    std::string anchor;
    // A mapping between a key and its value.
    bool haveKey = false;
    bool keyUsable = false;  // only a scalar key can be named by a dotted key
    bool keyIsMerge = false;
    std::string key;
    std::size_t keyLine = 0;
    // A list that is the value of a merge key keeps the mappings it names.
    bool mergeList = false;
    std::vector<Table> merges;
  };

  // The anchored node is copied, since the tree takes the node itself; nested anchors copy
  // the same nodes again, so these copies count too.
  std::expected<void, std::string> remember(const std::string& anchor, const Built& built,
                                            std::size_t line) {
    if (auto charged = charge(built.nodes, line); !charged) return charged;
    anchors_[anchor] = std::make_shared<const Built>(built);
    return {};
  }

  std::expected<void, std::string> charge(std::size_t nodes, std::size_t line) {
    copies_ += nodes;
    if (copies_ > kMaxCopies) {
      return std::unexpected(lineError(
          line, "anchors and aliases copy more than " + std::to_string(kMaxCopies) + " nodes"));
    }
    return {};
  }

  // Places a finished node in the collection on top of the stack; cost is the nodes it copies
  // (all of them for an alias, none for a node built from the text).
  std::expected<void, std::string> put(Built value, std::size_t line, std::size_t cost,
                                       bool mergeKey) {
    if (auto charged = charge(cost, line); !charged) return charged;
    if (stack_.empty()) {
      root_ = std::move(value.node);
      return {};
    }
    Frame& parent = stack_.back();
    if (!parent.mapping) {
      if (!parent.mergeList) return {};
      if (value.node.kind != Node::Kind::kTable) {
        return std::unexpected(lineError(line, "a merge list may hold only mappings"));
      }
      parent.merges.push_back(std::move(value.node.members));
      return {};
    }
    if (!parent.haveKey) {
      parent.haveKey = true;
      parent.keyUsable = value.node.kind == Node::Kind::kText;
      parent.keyIsMerge = mergeKey;
      parent.key = std::move(value.node.text);
      parent.keyLine = value.node.line;
      return {};
    }
    parent.haveKey = false;
    if (parent.keyIsMerge) {
      if (value.node.kind != Node::Kind::kTable) {
        return std::unexpected(
            lineError(line, "the value of a merge key must be a mapping or a list of mappings"));
      }
      std::vector<Table> merges;
      merges.push_back(std::move(value.node.members));
      return merge(merges, line);
    }
    parent.built.nodes += value.nodes;
    parent.built.height = std::max(parent.built.height, value.height + 1);
    // A mapping or list under a key is named by the key's line; a text by its own.
    if (value.node.kind != Node::Kind::kText) value.node.line = parent.keyLine;
    if (parent.keyUsable) parent.built.node.members.assign(parent.key, std::move(value.node));
    return {};
  }

  // Merges into the mapping on top of the stack: its own keys win wherever they stand, and
  // of the merged mappings the earlier wins.
  std::expected<void, std::string> merge(const std::vector<Table>& sources, std::size_t line) {
    Frame& target = stack_.back();
    target.haveKey = false;
    Table& members = target.built.node.members;
    for (const Table& source : sources) {
      for (const Entry& entry : source.entries()) {
        if (members.find(entry.key) != nullptr) continue;
        const std::size_t nodes = countNodes(entry.value);
        if (auto charged = charge(nodes, line); !charged) return charged;
        target.built.nodes += nodes;
        members.assign(entry.key, entry.value);
      }
    }
    return {};
  }

  std::vector<Frame> stack_;
  std::unordered_map<std::string, std::shared_ptr<const Built>> anchors_;
  Node root_;
  std::size_t copies_ = 0;
  int documents_ = 0;
};

std::string parserError(const yaml_parser_t& parser, std::string_view text) {
  const std::string problem = parser.problem != nullptr ? parser.problem : "malformed YAML";
  if (parser.error == YAML_READER_ERROR) {
    // The reader names a byte offset rather than a mark.
    const std::size_t offset = std::min(parser.problem_offset, text.size());
    const std::string_view before = text.substr(0, offset);
    std::size_t line = 1;
    for (const char c : before) line += c == '\n' ? 1 : 0;
    const std::size_t lineStart = before.rfind('\n');
    const std::size_t column = offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1);
    return "line " + std::to_string(line) + ", column " + std::to_string(column + 1) + ": " +
           problem;
  }
  auto where = [](const yaml_mark_t& mark) {
    return "line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
  };
  std::string message = where(parser.problem_mark) + ": " + problem;
  if (parser.context != nullptr) {
    message += ", " + std::string(parser.context) + " at " + where(parser.context_mark);
  }
  return message;
}

}  // namespace

ParseResult parseYaml(std::string_view text) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return std::unexpected(std::string("out of memory"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  // UTF-8 only: bytes that are not are an error, not another encoding.
  yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);

  Builder builder;
  std::expected<void, std::string> outcome;
  for (;;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) {
      outcome = std::unexpected(parserError(parser, text));
      break;
    }
    outcome = builder.take(event);
    const bool end = event.type == YAML_STREAM_END_EVENT;
    yaml_event_delete(&event);
    if (!outcome || end) break;
  }
  yaml_parser_delete(&parser);
  if (!outcome) return std::unexpected(outcome.error());
  if (builder.root().kind != Node::Kind::kTable) return Table{};
  return std::move(builder.root().members);
}

}  // namespace config::detail
