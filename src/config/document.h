// The parsed configuration file: a tree of tables whose keys are stored in lower case, so that
// every lookup is case-insensitive. Each format's parser produces one of these.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace config::detail {

struct Node;
struct Entry;

// The deepest tree a parser builds: tables and lists inside one another. A tree is copied
// and destroyed recursively, so a file nested deeper is refused as it is read.
inline constexpr int kMaxDepth = 256;

// Keys in insertion order, with an index from key to position so that a file of many keys
// reads in linear time.
class Table {
 public:
  // Stores value under key, replacing whatever was there (the later duplicate wins).
  void assign(std::string_view key, Node value);
  // The table under key, created (or replacing a scalar or list) when needed, written first
  // on line. Repeated sections and blocks go through here, so they merge.
  Table& section(std::string_view key, std::size_t line = 0);
  // The node under a key already in lower case, or null.
  const Node* find(std::string_view lowerKey) const;
  bool empty() const { return entries_.empty(); }
  // The entries in the order their keys first appeared.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  Node* slot(std::string_view lowerKey);
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, KeyHash, std::equal_to<>> index_;
};

struct Node {
  enum class Kind { kText, kList, kTable };
  Kind kind = Kind::kText;
  std::string text;      // kText only
  Table members;         // kTable only
  std::size_t line = 0;  // where the value (a table: its key or header) was written; 0: unknown

  static Node textNode(std::string value, std::size_t line = 0);
  static Node listNode(std::size_t line = 0);
  static Node tableNode(Table members, std::size_t line = 0);
  // An empty table. An overload, not a default argument: a default would build a Table here,
  // where Entry is still incomplete, and clang refuses that.
  static Node tableNode();
};

struct Entry {
  std::string key;
  Node value;
};

// Numbers as their text: integers in decimal; floats in the shortest form that reads back
// to the same value, positional unless the exponent is extreme.
std::string formatFloat(double value);

// Double-quoted with backslash escapes, so that any text prints on one line.
std::string quote(std::string_view text);

// A parse error naming its line: "line 3: message".
std::string lineError(std::size_t line, std::string_view message);
// The error for a file nested deeper than kMaxDepth: "line 3: nesting deeper than 256".
std::string depthError(std::size_t line);

// The character that a backslash before c stands for inside a double-quoted string of the
// dotenv and HCL formats (\n \t \r \" \\), or nullopt when c makes no such escape.
std::optional<char> quotedEscape(char c);

// Each parser returns the tree or a message naming the line. An empty text yields an empty
// table.
using ParseResult = std::expected<Table, std::string>;
ParseResult parseJson(std::string_view text);
ParseResult parseToml(std::string_view text);
ParseResult parseYaml(std::string_view text);
ParseResult parseProperties(std::string_view text);
ParseResult parseHcl(std::string_view text);
ParseResult parseDotenv(std::string_view text);
ParseResult parseIni(std::string_view text);

}  // namespace config::detail
