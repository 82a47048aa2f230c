/*
 * Copies the text and maps it byte by byte, so bytes past 0x7F pass unchanged.
 */
#include "text/ascii.h"

namespace ascii {

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string uppered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = toUpper(c);
  return out;
}

}  // namespace ascii
