// The .properties format: key and value on one logical line (a line ending in an odd number
// of backslashes goes on at the next one's first non-blank), # and ! comment lines, and
// backslash escapes, \uXXXX being UTF-16. Every key is flat ("Config.port"); values are text.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace config::detail {
namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\f';
}

// One key/value line after joining its continuations, with where each piece began, so that
// an error deep in a continued value still names its own line.
struct LogicalLine {
  std::string text;
  std::vector<std::pair<std::size_t, int>> starts;  // (offset in text, line number)

  int lineAt(std::size_t offset) const {
    int line = starts.front().second;
    for (const auto& [start, number] : starts) {
      if (start <= offset) line = number;
    }
    return line;
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // The next natural line without its terminator (\n, \r or \r\n).
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    std::size_t end = text_.find_first_of("\r\n", pos_);
    if (end == std::string_view::npos) end = text_.size();
    std::string_view line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size()) {
      const char ending = text_[pos_];
      ++pos_;
      if (ending == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    }
    ++line_;
    return line;
  }
  int line() const { return line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;
};

std::string_view skipBlanks(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && isBlank(text[start])) ++start;
  return text.substr(start);
}

bool endsWithOddBackslashes(std::string_view text) {
  std::size_t count = 0;
  while (count < text.size() && text[text.size() - 1 - count] == '\\') ++count;
  return count % 2 == 1;
}

// Reads the four hex digits of a \u escape starting at from; nullopt when malformed.
std::optional<std::uint32_t> hexQuad(std::string_view text, std::size_t from) {
  if (from + 4 > text.size()) return std::nullopt;
  return ascii::parseHex(text.substr(from, 4));
}

std::expected<std::string, std::string> unescape(const LogicalLine& line, std::size_t from,
                                                 std::size_t to) {
  const std::string_view text = std::string_view(line.text).substr(0, to);
  std::string out;
  std::size_t i = from;
  while (i < to) {
    const char c = text[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= to) break;  // a lone backslash at the very end escapes nothing
    const char escaped = text[i++];
    switch (escaped) {
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        const std::optional<std::uint32_t> unit = hexQuad(text, i);
        if (!unit) {
          return std::unexpected(lineError(line.lineAt(i - 2), "malformed \\uXXXX escape"));
        }
        i += 4;
        std::uint32_t cp = *unit;
        // The escapes are UTF-16 code units; a surrogate pair names one code point.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 6 <= to && text[i] == '\\' && text[i + 1] == 'u') {
          const std::optional<std::uint32_t> low = hexQuad(text, i + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
            i += 6;
          }
        }
        utf8::append(out, cp);
        break;
      }
      default:
        out += escaped;  // \\ \= \: \# \! and an escaped space stand for themselves
    }
  }
  return out;
}

}  // namespace

ParseResult parseProperties(std::string_view text) {
  Table table;
  Reader reader(text);
  while (std::optional<std::string_view> natural = reader.next()) {
    std::string_view first = skipBlanks(*natural);
    if (first.empty() || first.front() == '#' || first.front() == '!') continue;

    LogicalLine line;
    line.starts.emplace_back(0, reader.line());
    std::string_view piece = first;
    for (;;) {
      const bool continues = endsWithOddBackslashes(piece);
      line.text.append(piece.substr(0, piece.size() - (continues ? 1 : 0)));
      if (!continues) break;
      std::optional<std::string_view> following = reader.next();
      if (!following) break;
      piece = skipBlanks(*following);
      line.starts.emplace_back(line.text.size(), reader.line());
    }

    // The key ends at the first unescaped '=', ':' or blank; blanks around the separator and
    // one separator after blanks belong to neither side.
    const std::string& logical = line.text;
    std::size_t keyEnd = 0;
    std::size_t valueStart = logical.size();
    bool hasSeparator = false;
    bool escaped = false;
    for (; keyEnd < logical.size(); ++keyEnd) {
      const char c = logical[keyEnd];
      if (!escaped && (c == '=' || c == ':')) {
        valueStart = keyEnd + 1;
        hasSeparator = true;
        break;
      }
      if (!escaped && isBlank(c)) {
        valueStart = keyEnd + 1;
        break;
      }
      escaped = c == '\\' && !escaped;
    }
    for (; valueStart < logical.size(); ++valueStart) {
      const char c = logical[valueStart];
      if (isBlank(c)) continue;
      if (!hasSeparator && (c == '=' || c == ':')) {
        hasSeparator = true;
        continue;
      }
      break;
    }

    auto key = unescape(line, 0, keyEnd);
    if (!key) return std::unexpected(key.error());
    auto value = unescape(line, valueStart, logical.size());
    if (!value) return std::unexpected(value.error());
    table.assign(*key, Node::textNode(std::move(*value),
                                      static_cast<std::size_t>(line.starts.front().second)));
  }
  return table;
}

}  // namespace config::detail
