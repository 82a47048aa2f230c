// Turns one template file into its templates: the file's own body and what it defines.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "html/ast.h"

namespace html::detail {

struct Definition {
  // A block's body is a default: any define of the same name replaces it.
  enum class Kind : std::uint8_t { Block, Define };
  Kind kind;
  Template tmpl;
};

// The file's own template (named name) first, then every define and block in source order.
// file is how error texts name the source: "file:line: what".
std::expected<std::vector<Definition>, std::string> parseFile(std::string_view file,
                                                              std::string_view name,
                                                              std::string_view source);

}  // namespace html::detail
