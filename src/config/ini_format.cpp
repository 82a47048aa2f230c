// INI: [section] headers and key = value (or key: value) lines. Keys above the first header
// are top-level, so "Config.port = 1" there is the flat entry. Values are text.
#include <string>

#include "config/document.h"
#include "text/ascii.h"

namespace config::detail {

ParseResult parseIni(std::string_view text) {
  Table root;
  Table* section = &root;
  std::size_t number = 0;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = ascii::trimSpaces(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;

    if (line.front() == '[') {
      if (line.back() != ']') return std::unexpected(lineError(number, "unclosed section header"));
      const std::string_view name = ascii::trimSpaces(line.substr(1, line.size() - 2));
      if (name.empty()) return std::unexpected(lineError(number, "empty section name"));
      section = &root.section(name, number);
      continue;
    }

    const std::size_t separator = line.find_first_of("=:");
    if (separator == std::string_view::npos) {
      return std::unexpected(lineError(number, "expected '=' or ':' after key"));
    }
    const std::string_view key = ascii::trimSpaces(line.substr(0, separator));
    if (key.empty()) return std::unexpected(lineError(number, "missing key before separator"));
    std::string_view value = ascii::trimSpaces(line.substr(separator + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    section->assign(key, Node::textNode(std::string(value), number));
  }
  return root;
}

}  // namespace config::detail
