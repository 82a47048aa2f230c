// Small ASCII text helpers shared by the setting parsers of this folder. Pure functions.
#pragma once

#include <string>
#include <string_view>

namespace abuse::detail {

// s without surrounding spaces and tabs.
inline std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

inline char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// Reads a list setting (Config.trustedproxies, Config.reservednames): the empty text gives
// fallback, "none" in any letter case no entries; otherwise take(entry) is called for each
// comma-separated entry, trimmed, left to right, and returns why the entry is bad or the
// empty text. Returns the first error, naming key and the entry, or the empty text.
template <class F>
std::string readList(std::string_view key, std::string_view text, std::string_view fallback,
                     F&& take) {
  auto list = trimBlanks(text);
  if (list.empty()) list = fallback;
  if (equalsIgnoreCase(list, "none")) return {};
  for (;;) {
    auto comma = list.find(',');
    auto entry = trimBlanks(list.substr(0, comma));
    if (entry.empty()) return std::string(key) + ": empty entry in \"" + std::string(text) + "\"";
    if (std::string why = take(entry); !why.empty())
      return std::string(key) + ": \"" + std::string(entry) + "\" " + why;
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

}  // namespace abuse::detail
