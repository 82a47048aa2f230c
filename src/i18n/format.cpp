/*
 * Copies the pattern in one pass, replacing directives as it meets them; inserted arguments are
 * not scanned again.
 */
#include "i18n/format.h"

#include <charconv>

#include "text/ascii.h"

namespace i18n {

std::string formatText(std::string_view pattern, std::span<const std::string> args) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t next = 0;  // the argument a directive without an index takes
  for (std::size_t k = 0; k < pattern.size(); ++k) {
    if (pattern[k] != '%') {
      out += pattern[k];
      continue;
    }
    if (k + 1 < pattern.size() && pattern[k + 1] == '%') {
      out += '%';
      ++k;
      continue;
    }
    // "%[n]v" or "%v", v a letter.
    std::size_t v = k + 1;
    std::size_t index = next;
    if (v < pattern.size() && pattern[v] == '[') {
      std::size_t close = pattern.find(']', v);
      std::size_t n = 0;
      const char* first = pattern.data() + v + 1;
      // Without a closing bracket the range is empty, so from_chars fails and the directive stays
      // as written.
      const char* last = pattern.data() + (close == std::string_view::npos ? v + 1 : close);
      auto [end, error] = std::from_chars(first, last, n);
      // The whole bracket must be a number, and n >= 1 keeps n - 1 from wrapping at %[0]s.
      if (close != std::string_view::npos && error == std::errc() && end == last && n >= 1) {
        index = n - 1;
        v = close + 1;
      } else {
        index = args.size();  // no argument: kept as written
      }
    }
    if (v >= pattern.size() || !ascii::isAlpha(pattern[v]) || index >= args.size()) {
      // Only the percent sign goes out here; the loop then copies what follows as ordinary text.
      out += '%';
      continue;
    }
    out += args[index];
    // After %[2]s a plain %s takes the third argument.
    next = index + 1;
    k = v;
  }
  return out;
}

}  // namespace i18n
