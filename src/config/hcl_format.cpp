// HCL as written in configuration files: attributes, blocks (with labels), objects, lists,
// strings, heredocs, numbers, truth values and null. Expressions, interpolation and functions
// are not evaluated; a value must be a literal.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace config::detail {
namespace {

enum class Kind {
  kIdent,
  kString,
  kNumber,
  kLBrace,
  kRBrace,
  kLBracket,
  kRBracket,
  kAssign,
  kComma,
  kNewline,
  kEof
};

// For strings and heredocs, line is where they open, so later errors point at their start.
struct Token {
  Kind kind;
  std::string text;  // identifier, decoded string, number in decimal, or the punctuation
  int line;
};

// Bytes from 0x80 up are accepted one by one, which lets UTF-8 letters into names. The cast
// matters because char may be signed.
bool isIdentStart(char c) {
  return ascii::isAlpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// The dot is part of a name, so a.b = 1 sets one flat key "a.b" and makes no nested table.
bool isIdentPart(char c) {
  return isIdentStart(c) || ascii::isDigit(c) || c == '-' || c == '.';
}

// Turns the text into tokens in one pass and stops at the first error. The helpers string, heredoc
// and number start with pos_ on the token's first character and leave it just past the last one
// they use; whoever steps over a new line must also raise line_.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  std::expected<std::vector<Token>, std::string> run() {
    std::vector<Token> tokens;
    int open = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\f') {
        ++pos_;
      } else if (c == '\n') {
        // Pushed before line_ goes up, so the token carries the number of the line it ends. New
        // lines are tokens because they end an attribute.
        tokens.push_back({Kind::kNewline, "\n", line_});
        ++pos_;
        ++line_;
      } else if (c == '#' || (c == '/' && peek(1) == '/')) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        const int opened = line_;
        const std::size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) {
          return std::unexpected(lineError(opened, "unterminated /* comment"));
        }
        for (std::size_t i = pos_; i < close; ++i) line_ += text_[i] == '\n' ? 1 : 0;
        pos_ = close + 2;
        // A comment over several lines still separates what stands before and after it.
        if (line_ != opened) tokens.push_back({Kind::kNewline, "\n", line_});
      } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == '=' || c == ':') {
        // Each open bracket is a level for the parser too; stopping here keeps a file of
        // nothing but brackets from becoming millions of tokens first.
        if ((c == '{' || c == '[') && ++open > kMaxDepth) {
          return std::unexpected(depthError(static_cast<std::size_t>(line_)));
        }
        // Kinds are not matched here; the parser does that. Without the lower bound, stray closers
        // would drive the count negative and let later brackets pass the limit.
        if ((c == '}' || c == ']') && open > 0) --open;
        tokens.push_back({punctuation(c), std::string(1, c), line_});
        ++pos_;
      } else if (c == '"') {
        auto token = string();
        if (!token) return std::unexpected(token.error());
        tokens.push_back(std::move(*token));
      } else if (c == '<' && peek(1) == '<') {
        auto token = heredoc();
        if (!token) return std::unexpected(token.error());
        // A '-' starts a number only when a digit follows; otherwise it ends up as an unexpected
        // character, since a name cannot start with it.
        tokens.push_back(std::move(*token));
      } else if (ascii::isDigit(c) || (c == '-' && ascii::isDigit(peek(1)))) {
        auto token = number();
        if (!token) return std::unexpected(token.error());
        tokens.push_back(std::move(*token));
      } else if (isIdentStart(c)) {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && isIdentPart(text_[pos_])) ++pos_;
        tokens.push_back({Kind::kIdent, std::string(text_.substr(start, pos_ - start)), line_});
      } else {
        return std::unexpected(lineError(line_, "unexpected character " + describeByte(c)));
      }
    }
    // The parser reads tokens without a bounds check and relies on this last token to stop it.
    tokens.push_back({Kind::kEof, "", line_});
    return tokens;
  }

 private:
  static Kind punctuation(char c) {
    switch (c) {
      case '{':
        return Kind::kLBrace;
      case '}':
        return Kind::kRBrace;
      case '[':
        return Kind::kLBracket;
      case ']':
        return Kind::kRBracket;
      case ',':
        return Kind::kComma;
      // Only '=' and ':' get here, so a: 1 and a = 1 read the same.
      default:
        return Kind::kAssign;
    }
  }

  static std::string describeByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Visible ASCII is quoted as it is; control bytes and the like would garble the message, so
    // they are shown in hex.
    if (byte >= 0x21 && byte < 0x7F) return std::string("'") + c + "'";
    std::string out = "0x";
    ascii::appendHexByte(out, byte);
    return out;
  }

  // Past the end this gives '\0', which spares callers a bounds check, but a real zero byte in the
  // text looks the same.
  char peek(std::size_t ahead) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }

  // n hex digits at pos_, or nullopt.
  std::optional<std::uint32_t> hexDigits(std::size_t n) {
    if (pos_ + n > text_.size()) return std::nullopt;
    const std::optional<std::uint32_t> value = ascii::parseHex(text_.substr(pos_, n));
    // pos_ moves only when all n digits parse.
    if (value) pos_ += n;
    return value;
  }

  // Decodes a quoted string that must close on the line it opens on; a raw new line or the end of
  // the text is an error naming that line.
  std::expected<Token, std::string> string() {
    const int opened = line_;
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return Token{Kind::kString, std::move(value), opened};
      }
      if (c == '\n') break;
      if (c != '\\') {
        value += c;
        ++pos_;
        continue;
      }
      const char escaped = peek(1);
      // When the backslash is the last character this steps one past the end. That does no harm:
      // escaped is then '\0', and the switch below returns before pos_ is read again.
      pos_ += 2;
      if (std::optional<char> plain = quotedEscape(escaped)) {
        value += *plain;
        continue;
      }
      switch (escaped) {
        case 'u':
        case 'U': {
          const std::optional<std::uint32_t> cp = hexDigits(escaped == 'u' ? 4 : 8);
          if (!cp) {
            return std::unexpected(
                lineError(line_, std::string("malformed \\") + escaped + " escape in string"));
          }
          utf8::append(value, *cp);
          break;
        }
        default:
          // A backslash right before the new line or the end means the string never closed, so
          // this is reported as such and not as a bad escape.
          if (escaped == '\n' || escaped == '\0') {
            return std::unexpected(lineError(opened, "unterminated string"));
          }
          return std::unexpected(
              lineError(line_, std::string("invalid escape \\") + escaped + " in string"));
      }
    }
    return std::unexpected(lineError(opened, "unterminated string"));
  }

  // <<MARKER or <<-MARKER, the lines up to the one that holds only MARKER; the indented form
  // drops the indentation the lines have in common.
  std::expected<Token, std::string> heredoc() {
    // The body is taken as written, with no escapes decoded. Each line, the last included, gets a
    // '\n', so a heredoc with no lines gives the empty text.
    const int opened = line_;
    pos_ += 2;
    const bool indented = peek(0) == '-';
    if (indented) ++pos_;
    const std::size_t markerStart = pos_;
    while (pos_ < text_.size() && isIdentPart(text_[pos_]) && text_[pos_] != '.') ++pos_;
    const std::string_view marker = text_.substr(markerStart, pos_ - markerStart);
    // The loop above also accepts digits and '-', so the first character is checked apart: <<1A is
    // refused.
    if (marker.empty() || !isIdentStart(marker.front())) {
      return std::unexpected(lineError(opened, "expected a heredoc marker after <<"));
    }
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r'))
      ++pos_;
    if (pos_ >= text_.size() || text_[pos_] != '\n') {
      return std::unexpected(lineError(opened, "expected a new line after the heredoc marker"));
    }
    ++pos_;
    ++line_;

    std::vector<std::string_view> lines;
    for (;;) {
      if (pos_ >= text_.size()) {
        return std::unexpected(
            lineError(opened, "unterminated heredoc, expected \"" + std::string(marker) + "\""));
      }
      std::size_t end = text_.find('\n', pos_);
      if (end == std::string_view::npos) end = text_.size();
      std::string_view line = text_.substr(pos_, end - pos_);
      if (line.ends_with('\r')) line.remove_suffix(1);
      const std::size_t first = line.find_first_not_of(" \t");
      const std::size_t last = line.find_last_not_of(" \t");
      // The marker may be indented or followed by blanks in both forms, but any other text on the
      // line makes it content.
      if (first != std::string_view::npos && line.substr(first, last - first + 1) == marker) {
        pos_ = end;  // the new line after the marker separates as usual
        break;
      }
      lines.push_back(line);
      // If the last line has no new line, this is one past the end, which the >= test at the top
      // of the loop catches.
      pos_ = end + 1;
      ++line_;
    }

    // The maximum stands for "no line with text seen". Lines indented by 4 and 6 give 4, so the
    // second keeps two blanks. A tab counts as one character, like a space.
    std::size_t common = std::numeric_limits<std::size_t>::max();
    if (indented) {
      for (std::string_view line : lines) {
        const std::size_t first = line.find_first_not_of(" \t");
        // Lines of blanks alone are left out, or an empty line would bring the common indentation
        // down to 0.
        if (first != std::string_view::npos && first < common) common = first;
      }
    }
    std::string value;
    for (std::string_view line : lines) {
      // A blank line can be shorter than the common indentation, and remove_prefix must not go
      // beyond its length.
      if (indented) line.remove_prefix(std::min(common, line.size()));
      value.append(line);
      value += '\n';
    }
    return Token{Kind::kString, std::move(value), opened};
  }

  // Reads a number and rewrites it in one standard form: 007 becomes 7, 1.50 becomes 1.5 and 1e3
  // becomes 1000.
  std::expected<Token, std::string> number() {
    const std::size_t start = pos_;
    if (text_[pos_] == '-') ++pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (pos_ < text_.size() && ascii::isDigit(text_[pos_])) ++pos_;
      return pos_ > from;
    };
    // The result is not needed, since run calls this only when a digit follows the optional '-'.
    digits();
    bool valid = true;
    if (peek(0) == '.') {
      ++pos_;
      // A dot needs digits after it, so "1." is malformed.
      valid = digits();
    }
    if (valid && (peek(0) == 'e' || peek(0) == 'E')) {
      ++pos_;
      if (peek(0) == '+' || peek(0) == '-') ++pos_;
      valid = digits();
    }
    // Letters or dots left over spoil the number. The rest of the word is consumed too, so the
    // message for 1.2.3 quotes all of it.
    if (pos_ < text_.size() && isIdentPart(text_[pos_])) valid = false;
    while (pos_ < text_.size() && isIdentPart(text_[pos_])) ++pos_;
    const std::string_view written = text_.substr(start, pos_ - start);
    if (!valid) {
      return std::unexpected(lineError(line_, "malformed number \"" + std::string(written) + "\""));
    }
    const char* first = written.data();
    const char* last = first + written.size();
    // Whole numbers go through int64 to keep every digit. One that does not fit falls through to
    // double and may lose its last digits.
    if (written.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t integer = 0;
      const auto result = std::from_chars(first, last, integer);
      if (result.ec == std::errc() && result.ptr == last) {
        return Token{Kind::kNumber, std::to_string(integer), line_};
      }
    }
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // A value such as 1e999 parses but fits no double, so it is refused here.
    if (result.ec != std::errc() || result.ptr != last) {
      return std::unexpected(
          lineError(line_, "number \"" + std::string(written) + "\" out of range"));
    }
    return Token{Kind::kNumber, formatFloat(value), line_};
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

// New lines and the end have no printable text, so they are named in words; the default case is
// left with punctuation.
std::string describe(const Token& token) {
  switch (token.kind) {
    case Kind::kIdent:
      return "\"" + token.text + "\"";
    case Kind::kString:
      return "a string";
    case Kind::kNumber:
      return "a number";
    case Kind::kNewline:
      return "the end of the line";
    case Kind::kEof:
      return "the end of the file";
    default:
      return "'" + token.text + "'";
  }
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  // depth: how many tables and lists hold into, which is one of them unless it is the root.
  std::expected<void, std::string> body(Table& into, int depth, int openedOn) {
    const bool braced = openedOn > 0;
    for (;;) {
      const Token& token = peek();
      switch (token.kind) {
        case Kind::kNewline:
        case Kind::kComma:
          ++pos_;
          continue;
        case Kind::kRBrace:
          if (!braced) return std::unexpected(lineError(token.line, "unexpected '}'"));
          ++pos_;
          return {};
        case Kind::kEof:
          if (!braced) return {};
          return std::unexpected(lineError(
              token.line, "missing '}' for the block opened on line " + std::to_string(openedOn)));
        case Kind::kIdent:
        case Kind::kString:
          break;
        default:
          return std::unexpected(lineError(token.line, "expected a key, found " + describe(token)));
      }

      const std::string key = token.text;
      const auto keyLine = static_cast<std::size_t>(token.line);
      ++pos_;
      if (peek().kind == Kind::kAssign) {
        ++pos_;
        auto value = this->value(depth + 1);
        if (!value) return std::unexpected(value.error());
        into.assign(key, std::move(*value));
        const Token& after = peek();
        if (after.kind != Kind::kNewline && after.kind != Kind::kComma &&
            after.kind != Kind::kRBrace && after.kind != Kind::kEof) {
          return std::unexpected(lineError(after.line, "expected a new line after the value of \"" +
                                                           key + "\", found " + describe(after)));
        }
        continue;
      }

      // A block: labels, then its body. Each label is one more level of table.
      std::vector<std::string> labels;
      while (peek().kind == Kind::kIdent || peek().kind == Kind::kString) {
        labels.push_back(peek().text);
        ++pos_;
        if (depth + 1 + static_cast<int>(labels.size()) > kMaxDepth) {
          return std::unexpected(depthError(static_cast<std::size_t>(peek().line)));
        }
      }
      if (peek().kind != Kind::kLBrace) {
        const std::string expected = labels.empty() ? "'=' or '{' after \"" + key + "\""
                                                    : "'{' after the labels of \"" + key + "\"";
        return std::unexpected(
            lineError(peek().line, "expected " + expected + ", found " + describe(peek())));
      }
      const int opened = peek().line;
      const int inner = depth + 1 + static_cast<int>(labels.size());
      if (inner > kMaxDepth) return std::unexpected(depthError(static_cast<std::size_t>(opened)));
      ++pos_;
      Table* target = &into.section(key, keyLine);
      for (const std::string& label : labels) target = &target->section(label, keyLine);
      auto done = body(*target, inner, opened);
      if (!done) return done;
    }
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  static std::size_t line(const Token& token) { return static_cast<std::size_t>(token.line); }

  // depth: the level a list or table read here would stand at.
  std::expected<Node, std::string> value(int depth) {
    const Token& token = peek();
    if ((token.kind == Kind::kLBracket || token.kind == Kind::kLBrace) && depth > kMaxDepth) {
      return std::unexpected(depthError(static_cast<std::size_t>(token.line)));
    }
    switch (token.kind) {
      case Kind::kString:
      case Kind::kNumber:
        ++pos_;
        return Node::textNode(token.text, line(token));
      case Kind::kIdent:
        if (token.text == "true" || token.text == "false") {
          ++pos_;
          return Node::textNode(token.text, line(token));
        }
        if (token.text == "null") {
          ++pos_;
          return Node::textNode("", line(token));
        }
        break;
      case Kind::kLBracket: {
        const int opened = token.line;
        ++pos_;
        for (;;) {
          skipNewlines();
          if (peek().kind == Kind::kRBracket) break;
          if (peek().kind == Kind::kEof) {
            return std::unexpected(lineError(
                peek().line, "missing ']' for the list opened on line " + std::to_string(opened)));
          }
          auto element = value(depth + 1);
          if (!element) return element;
          skipNewlines();
          if (peek().kind == Kind::kEof) continue;  // reported above, naming the opening line
          if (peek().kind == Kind::kComma) {
            ++pos_;
            continue;
          }
          if (peek().kind != Kind::kRBracket) {
            return std::unexpected(lineError(
                peek().line, "expected ',' or ']' in the list, found " + describe(peek())));
          }
        }
        ++pos_;
        return Node::listNode(static_cast<std::size_t>(opened));
      }
      case Kind::kLBrace: {
        const int opened = token.line;
        ++pos_;
        Table members;
        auto done = body(members, depth, opened);
        if (!done) return std::unexpected(done.error());
        return Node::tableNode(std::move(members), static_cast<std::size_t>(opened));
      }
      default:
        break;
    }
    return std::unexpected(lineError(token.line, "expected a value, found " + describe(token)));
  }

  void skipNewlines() {
    while (peek().kind == Kind::kNewline) ++pos_;
  }

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
};

}  // namespace

ParseResult parseHcl(std::string_view text) {
  auto tokens = Lexer(text).run();
  if (!tokens) return std::unexpected(tokens.error());
  Parser parser(std::move(*tokens));
  Table root;
  auto done = parser.body(root, 0, 0);
  if (!done) return std::unexpected(done.error());
  return root;
}

}  // namespace config::detail
