// Names for the rows of a parametrised table, made from each row's description, so that a
// failure reads Html/RenderCases.WritesExpectedText/AndOrStopEarly rather than /case35.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace html::testing {

// "and / or stop early" -> "AndOrStopEarly": GoogleTest takes letters, digits and '_' only.
inline std::string caseName(std::string_view what) {
  std::string name;
  bool wordStart = true;
  for (char c : what) {
    if (c == '\'') continue;  // "can't" -> Cant
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u)) {
      wordStart = true;
      continue;
    }
    name += wordStart ? static_cast<char>(std::toupper(u)) : c;
    wordStart = false;
  }
  return name.empty() ? "Unnamed" : name;
}

// The name generator for INSTANTIATE_TEST_SUITE_P over table; describe gives a row's text.
// A name an earlier row already took gets _2, _3, ... so that names stay unique.
template <class Row, std::size_t N, class Describe>
auto namedBy(const Row (&table)[N], Describe describe) {
  return [&table, describe](const ::testing::TestParamInfo<Row>& info) {
    const std::string name = caseName(describe(table[info.index]));
    int taken = 0;
    for (std::size_t k = 0; k < info.index; ++k) {
      if (caseName(describe(table[k])) == name) ++taken;
    }
    return taken == 0 ? name : name + "_" + std::to_string(taken + 1);
  };
}

// For rows that carry their description as `what`.
template <class Row, std::size_t N>
auto namedByWhat(const Row (&table)[N]) {
  return namedBy(table, [](const Row& row) { return std::string_view(row.what); });
}

}  // namespace html::testing
