/*
 * Writes and reads percent escapes; decoding is a single pass, so "%2541" becomes "%41" and is not
 * decoded again.
 */
#include "text/percent.h"

#include "text/ascii.h"

namespace percent {

void appendEncoded(std::string& out, unsigned char b) {
  out += '%';
  ascii::appendHexByte(out, b, ascii::HexCase::Upper);
}

std::optional<std::string> decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside s: in "%4", i + 2 is 2, which equals the size.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = ascii::hexValue(s[i + 1]);
      const int lo = ascii::hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace percent
