/*
 * Builds two sorted lists from one setting, the lowered names and the same names without full
 * stops, and answers look-ups by binary search in both. The sorts and the searches must use the
 * same ordering.
 */
#include "abuse/reserved_names.h"

#include <algorithm>

#include "abuse/text.h"
#include "text/ascii.h"

namespace abuse {

namespace {

std::string undotted(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '.') out += c;
  }
  return out;
}

}  // namespace

std::expected<ReservedNames, std::string> ReservedNames::parse(std::string_view text) {
  ReservedNames r;
  auto error = detail::readList(text, kDefault, [&](std::string_view e) {
    if (std::any_of(e.begin(), e.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
      return std::string("is not a user name (separate names with commas)");
    r.names_.push_back(ascii::lowered(e));
    return std::string();
  });
  if (!error.empty()) return std::unexpected(error);
  // Ordered without regard to letter case, so a name is looked up without lowering a copy.
  std::sort(r.names_.begin(), r.names_.end(), ascii::lessIgnoreCase);
  // unique drops only neighbours, so it has to follow the sort; its exact comparison is enough
  // because the names were lowered on entry.
  r.names_.erase(std::unique(r.names_.begin(), r.names_.end()), r.names_.end());
  // Repeats may stay here: "a.b" and "ab" both give "ab", and the search only asks whether one
  // exists.
  for (const std::string& name : r.names_) r.undotted_.push_back(undotted(name));
  std::sort(r.undotted_.begin(), r.undotted_.end(), ascii::lessIgnoreCase);
  return r;
}

bool ReservedNames::isReserved(std::string_view name) const {
  return std::binary_search(names_.begin(), names_.end(), name, ascii::lessIgnoreCase) ||
         std::binary_search(undotted_.begin(), undotted_.end(), undotted(name),
                            ascii::lessIgnoreCase);
}

}  // namespace abuse
