// The list reader shared by the setting parsers of this folder. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "text/ascii.h"

namespace abuse::detail {

// Reads a list setting (Config.trustedproxies, Config.reservednames): the empty text gives
// fallback, "none" in any letter case no entries; otherwise take(entry) is called for each
// comma-separated entry, trimmed, left to right, and returns why the entry is bad or the
// empty text. Returns the first error, naming the entry, or the empty text; the setting's
// reader puts the key and where it was set before it.
template <class F>
std::string readList(std::string_view text, std::string_view fallback, F&& take) {
  auto list = ascii::trimBlanks(text);
  if (list.empty()) list = fallback;
  if (ascii::equalsIgnoreCase(list, "none")) return {};
  for (;;) {
    auto comma = list.find(',');
    auto entry = ascii::trimBlanks(list.substr(0, comma));
    if (entry.empty()) return "an empty entry (separate entries with one comma)";
    if (std::string why = take(entry); !why.empty()) return "\"" + std::string(entry) + "\" " + why;
    if (comma == std::string_view::npos) return {};
    list.remove_prefix(comma + 1);
  }
}

}  // namespace abuse::detail
