// JSON through nlohmann's event parser, so the tree is built in document order (the later of
// two duplicate members wins) and errors come back as values.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"

namespace config::detail {
namespace {

// The text as nlohmann's parser reads it, one character at a time. The parser tells its
// handler no positions, so the lines come from how far it has read: when it hands over a
// value, the last character it read that is not white space belongs to that value (a number
// is followed by one character read ahead, never more).
class Reading {
 public:
  explicit Reading(std::string_view text) : text_(text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') newlines_.push_back(i);
    }
  }

  // What the parser reads through; each step forward moves the reading on.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    Iterator(std::size_t at, Reading* reading) : at_(at), reading_(reading) {}
    reference operator*() const { return reading_->text_[at_]; }
    Iterator& operator++() {
      reading_->read_ = ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }

   private:
    std::size_t at_;
    Reading* reading_;
  };

  Iterator begin() { return {0, this}; }
  Iterator end() { return {text_.size(), this}; }

  // The line of the last character read that is not white space.
  std::size_t line() const {
    std::size_t offset = read_;
    while (offset > 0 && std::string_view(" \t\r\n").contains(text_[offset - 1])) --offset;
    if (offset > 0) --offset;
    return 1 +
           static_cast<std::size_t>(std::lower_bound(newlines_.begin(), newlines_.end(), offset) -
                                    newlines_.begin());
  }

 private:
  std::string_view text_;
  std::size_t read_ = 0;  // the characters read so far
  std::vector<std::size_t> newlines_;
};

class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit Builder(const Reading& reading) : reading_(reading) {}

  bool null() override { return put(text("")); }
  bool boolean(bool value) override { return put(text(value ? "true" : "false")); }
  bool number_integer(number_integer_t value) override { return put(text(std::to_string(value))); }
  bool number_unsigned(number_unsigned_t value) override {
    return put(text(std::to_string(value)));
  }
  bool number_float(number_float_t value, const string_t& /*raw*/) override {
    return put(text(formatFloat(value)));
  }
  bool string(string_t& value) override { return put(text(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return put(Node::listNode(reading_.line())); }

  bool start_object(std::size_t /*elements*/) override {
    open_.push_back(Open{Node::tableNode(Table{}, reading_.line()), {}});
    return true;
  }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  // Lists read as the empty text, so their elements are parsed and dropped.
  bool start_array(std::size_t /*elements*/) override {
    open_.push_back(Open{Node::listNode(reading_.line()), {}});
    return true;
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const nlohmann::detail::exception& error) override {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest names line and
    // column.
    std::string message = error.what();
    if (message.starts_with("[json.exception.")) {
      const std::size_t end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    error_ = std::move(message);
    return false;
  }

  Node& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  struct Open {
    Node node;
    std::string key;
  };

  Node text(std::string value) const { return Node::textNode(std::move(value), reading_.line()); }

  bool put(Node value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().node.kind == Node::Kind::kTable) {
      open_.back().node.members.assign(open_.back().key, std::move(value));
    }
    return true;
  }
  bool close() {
    Node done = std::move(open_.back().node);
    open_.pop_back();
    return put(std::move(done));
  }

  const Reading& reading_;
  std::vector<Open> open_;
  Node root_;
  std::string error_;
};

// The line on which brackets outside strings first open deeper than kMaxDepth, if they do.
// nlohmann's parser keeps its own stack, but the tree it feeds is destroyed recursively.
std::optional<std::size_t> tooDeep(std::string_view text) {
  int depth = 0;
  std::size_t line = 1;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') ++line;
    if (inString) {
      if (c == '\\' && i + 1 < text.size()) {
        if (text[++i] == '\n') ++line;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kMaxDepth) return line;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return std::nullopt;
}

}  // namespace

ParseResult parseJson(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Table{};
  if (const std::optional<std::size_t> line = tooDeep(text)) {
    return std::unexpected(depthError(*line));
  }
  Reading reading(text);
  Builder builder(reading);
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(reading.begin(), reading.end(), &builder);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!ok) return std::unexpected(builder.error());
  if (builder.root().kind != Node::Kind::kTable) return Table{};
  return std::move(builder.root().members);
}

}  // namespace config::detail
