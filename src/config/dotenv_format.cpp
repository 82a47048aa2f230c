// dotenv: KEY=value lines. Keys are flat, dots included ("Config.port=8080"); values are
// text. Nothing is expanded: "${X}" stays as written.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/document.h"
#include "text/ascii.h"

namespace config::detail {
namespace {

// What may follow a closing quote: blanks, then nothing or a comment.
bool onlyCommentRemains(std::string_view rest) {
  rest = ascii::trimBlanks(rest);
  return rest.empty() || rest.front() == '#';
}

}  // namespace

ParseResult parseDotenv(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }

  Table table;
  for (std::size_t index = 0; index < lines.size(); ++index) {
    const std::size_t number = index + 1;
    // Only the left is trimmed here: a quoted value keeps its blanks up to the line's end.
    std::string_view line = lines[index];
    while (!line.empty() && ascii::isBlank(line.front())) line.remove_prefix(1);
    if (ascii::trimBlanks(line).empty() || line.front() == '#') continue;
    if (line.starts_with("export") && line.size() > 6 && ascii::isBlank(line[6])) {
      line.remove_prefix(7);
      while (!line.empty() && ascii::isBlank(line.front())) line.remove_prefix(1);
    }

    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return std::unexpected(lineError(number, "expected '=' after key"));
    const std::string_view key = ascii::trimBlanks(line.substr(0, equals));
    if (key.empty()) return std::unexpected(lineError(number, "missing key before '='"));
    if (key.find_first_of(" \t") != std::string_view::npos) {
      return std::unexpected(lineError(number, "white space in key \"" + std::string(key) + "\""));
    }

    const std::string_view raw = line.substr(equals + 1);
    std::string_view rest = raw;
    while (!rest.empty() && ascii::isBlank(rest.front())) rest.remove_prefix(1);

    std::string value;
    if (!rest.empty() && (rest.front() == '\'' || rest.front() == '"')) {
      // A quoted value may run on over the following lines.
      const char quote = rest.front();
      const std::size_t opened = number;
      rest.remove_prefix(1);
      bool closed = false;
      for (;;) {
        std::size_t i = 0;
        for (; i < rest.size(); ++i) {
          const char c = rest[i];
          if (c == quote) {
            closed = true;
            break;
          }
          if (quote == '"' && c == '\\' && i + 1 < rest.size()) {
            const char escaped = rest[++i];
            if (std::optional<char> plain = quotedEscape(escaped)) {
              value += *plain;
            } else {  // not an escape: kept as written, so "C:\dir" survives
              value += '\\';
              value += escaped;
            }
            continue;
          }
          value += c;
        }
        if (closed) {
          if (!onlyCommentRemains(rest.substr(i + 1))) {
            return std::unexpected(lineError(index + 1, "unexpected text after the closing quote"));
          }
          break;
        }
        if (++index >= lines.size()) {
          return std::unexpected(lineError(opened, "unterminated quoted value"));
        }
        value += '\n';
        rest = lines[index];
      }
    } else {
      // An unquoted value ends at a '#' that follows a blank.
      std::string_view unquoted = raw;
      for (std::size_t i = 1; i < unquoted.size(); ++i) {
        if (unquoted[i] == '#' && ascii::isBlank(unquoted[i - 1])) {
          unquoted = unquoted.substr(0, i);
          break;
        }
      }
      value = std::string(ascii::trimBlanks(unquoted));
    }
    table.assign(key, Node::textNode(std::move(value), number));
  }
  return table;
}

}  // namespace config::detail
