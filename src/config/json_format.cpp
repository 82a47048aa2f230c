// JSON through nlohmann's event parser, so the tree is built in document order (the later of
// two duplicate members wins) and errors come back as values.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"

namespace config::detail {
namespace {

class Builder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return put(Node::textNode("")); }
  bool boolean(bool value) override { return put(Node::textNode(value ? "true" : "false")); }
  bool number_integer(number_integer_t value) override {
    return put(Node::textNode(std::to_string(value)));
  }
  bool number_unsigned(number_unsigned_t value) override {
    return put(Node::textNode(std::to_string(value)));
  }
  bool number_float(number_float_t value, const string_t& /*raw*/) override {
    return put(Node::textNode(formatFloat(value)));
  }
  bool string(string_t& value) override { return put(Node::textNode(std::move(value))); }
  bool binary(binary_t& /*value*/) override { return put(Node::listNode()); }

  bool start_object(std::size_t /*elements*/) override {
    open_.push_back(Open{Node::tableNode(), {}});
    return true;
  }
  bool key(string_t& name) override {
    open_.back().key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  // Lists read as the empty text, so their elements are parsed and dropped.
  bool start_array(std::size_t /*elements*/) override {
    open_.push_back(Open{Node::listNode(), {}});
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
  Builder builder;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &builder);
  } catch (const nlohmann::json::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  if (!ok) return std::unexpected(builder.error());
  if (builder.root().kind != Node::Kind::kTable) return Table{};
  return std::move(builder.root().members);
}

}  // namespace config::detail
