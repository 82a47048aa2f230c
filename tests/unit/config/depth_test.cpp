// Nesting: every format reads a tree as deep as the bound and refuses one level more, and a
// whole file of nothing but nesting is an error or a result, never a crash (the tree is copied
// and destroyed recursively).
#include <functional>

#include "support.h"

namespace config::testing {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Block mappings, one more level per line.
std::string yamlBlock(int depth) {
  std::string text;
  for (int i = 0; i + 1 < depth; ++i)
    text += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
  return text + std::string(static_cast<std::size_t>(depth - 1), ' ') + "k: v\n";
}

struct DepthCase {
  const char* name;
  const char* ext;
  std::function<std::string(int)> text;  // a tree of the given depth
  const char* deeper;                    // the error one level deeper
};

const DepthCase kDepthCases[] = {
    {"JsonObjects", "json", [](int n) { return repeat("{\"a\":", n) + "1" + repeat("}", n); },
     "line 1: nesting deeper than 256"},
    {"JsonArrays", "json",
     [](int n) { return "{\"a\":\n" + repeat("[", n - 1) + repeat("]", n - 1) + "}"; },
     "line 2: nesting deeper than 256"},
    // A dotted key of n parts stands n tables deep, as does a header.
    {"TomlDottedKey", "toml", [](int n) { return "k" + repeat(".k", n - 1) + " = 1\n"; },
     "line 1: nesting deeper than 256"},
    {"TomlHeader", "toml", [](int n) { return "a = 1\n[k" + repeat(".k", n - 1) + "]\n"; },
     "line 2: nesting deeper than 256"},
    {"TomlHeaderThenKey", "toml", [](int n) { return "[k" + repeat(".k", n - 2) + "]\nk = 1\n"; },
     "line 2: nesting deeper than 256"},
    {"TomlInlineTables", "toml",
     [](int n) { return "a = " + repeat("{b = ", n - 1) + "1" + repeat("}", n - 1) + "\n"; },
     "line 1: nesting deeper than 256"},
    {"TomlArrays", "toml", [](int n) { return "a = " + repeat("[", n) + repeat("]", n) + "\n"; },
     "line 1: nesting deeper than 256"},
    {"YamlFlow", "yaml", [](int n) { return "a: " + repeat("[", n - 1) + repeat("]", n - 1); },
     "line 1: nesting deeper than 256"},
    {"YamlBlock", "yml", yamlBlock, "line 257: nesting deeper than 256"},
    // An alias whose tree would stand deeper than the bound where it is used.
    {"YamlAlias", "yaml",
     [](int n) {
       return "a: &a " + repeat("{a: ", n - 2) + "1" + repeat("}", n - 2) + "\nb: {c: *a}\n";
     },
     "line 2: nesting deeper than 256"},
    {"HclBlocks", "hcl", [](int n) { return repeat("k {\n", n) + repeat("}\n", n); },
     "line 257: nesting deeper than 256"},
    {"HclObjects", "hcl",
     [](int n) { return "a = " + repeat("{a = ", n - 1) + "{}" + repeat("}", n - 1) + "\n"; },
     "line 1: nesting deeper than 256"},
    {"HclLists", "tfvars", [](int n) { return "a = " + repeat("[", n) + repeat("]", n) + "\n"; },
     "line 1: nesting deeper than 256"},
    // Each label is one more table.
    {"HclLabels", "hcl", [](int n) { return "k" + repeat(" l", n - 1) + " {\n}\n"; },
     "line 1: nesting deeper than 256"},
};

void PrintTo(const DepthCase& c, std::ostream* out) {
  *out << c.name;
}

class Depth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(Depth, AtTheBoundIsRead) {
  const DepthCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, c.ext, c.text(256));
  ASSERT_TRUE(config.has_value()) << config.error();
}

TEST_P(Depth, OneLevelMoreIsRefused) {
  const DepthCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, c.ext, c.text(257));
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), std::string("While parsing config: ") + c.deeper);
}

INSTANTIATE_TEST_SUITE_P(Config, Depth, ::testing::ValuesIn(kDepthCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole files of about 2 MiB that are nothing but nesting, closed where the format allows, so
// that a parser without the bound would build the whole tree.
constexpr int kPieces = 2 << 20;

struct FloodCase {
  const char* name;
  const char* ext;
  std::function<std::string()> text;
  const char* error;  // nullptr: the file reads, and key is its value
  Expect read;
};

const FloodCase kFloods[] = {
    {"JsonArrays",
     "json",
     [] { return repeat("[", kPieces); },
     "line 1: nesting deeper than 256",
     {}},
    {"JsonObjects",
     "json",
     [] { return repeat("{\"a\":", kPieces / 6) + "1" + repeat("}", kPieces / 6); },
     "line 1: nesting deeper than 256",
     {}},
    {"TomlDottedKey",
     "toml",
     [] { return repeat("k.", kPieces / 2) + "k = 1\n"; },
     "line 1: nesting deeper than 256",
     {}},
    {"TomlHeader",
     "toml",
     [] { return "[" + repeat("k.", kPieces / 2) + "k]\n"; },
     "line 1: nesting deeper than 256",
     {}},
    {"TomlArrays",
     "toml",
     [] { return "a = " + repeat("[", kPieces); },
     "line 1: nesting deeper than 256",
     {}},
    {"TomlInlineTables",
     "toml",
     [] { return "a = " + repeat("{a=", kPieces / 3); },
     "line 1: nesting deeper than 256",
     {}},
    {"YamlFlowLists",
     "yaml",
     [] { return repeat("[", kPieces); },
     "line 1: nesting deeper than 256",
     {}},
    {"YamlFlowMaps",
     "yaml",
     [] { return repeat("{a: ", kPieces / 5) + "1" + repeat("}", kPieces / 5); },
     "line 1: nesting deeper than 256",
     {}},
    {"YamlBlockLists",
     "yaml",
     [] { return repeat("- ", kPieces / 2) + "x\n"; },
     "line 1: nesting deeper than 256",
     {}},
    {"YamlBlockMaps",
     "yml",
     [] { return yamlBlock(2000); },
     "line 257: nesting deeper than 256",
     {}},
    {"HclBlocks",
     "hcl",
     [] { return repeat("k{", kPieces / 3) + repeat("}", kPieces / 3); },
     "line 1: nesting deeper than 256",
     {}},
    {"HclObjects",
     "hcl",
     [] { return "a = " + repeat("{a=", kPieces / 4) + "1" + repeat("}", kPieces / 4); },
     "line 1: nesting deeper than 256",
     {}},
    {"HclLists",
     "hcl",
     [] { return "a = " + repeat("[", kPieces); },
     "line 1: nesting deeper than 256",
     {}},
    {"HclLabels",
     "hcl",
     [] { return "k" + repeat(" l", kPieces / 2) + " {}\n"; },
     "line 1: nesting deeper than 256",
     {}},
    // The flat formats have no nesting: a dotted key of a million parts is one key.
    {"PropertiesDottedKey",
     "properties",
     [] { return repeat("k.", kPieces / 2) + "k=1\n"; },
     nullptr,
     {"k.k.k", ""}},
    {"DotenvDottedKey",
     "env",
     [] { return "Config.port=1\n" + repeat("k.", kPieces / 2) + "k=1\n"; },
     nullptr,
     {"Config.port", "1"}},
    {"IniDottedSection",
     "ini",
     [] { return "[" + repeat("k.", kPieces / 2) + "k]\na = 1\n"; },
     nullptr,
     {"k.a", ""}},
};

void PrintTo(const FloodCase& c, std::ostream* out) {
  *out << c.name;
}

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, IsAnErrorOrAResult) {
  const FloodCase& c = GetParam();
  TempDir dir;
  auto config = readText(dir, c.ext, c.text());
  if (c.error == nullptr) {
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->get(c.read.key), c.read.value);
    return;
  }
  ASSERT_FALSE(config.has_value());
  EXPECT_EQ(config.error(), std::string("While parsing config: ") + c.error);
}

INSTANTIATE_TEST_SUITE_P(Config, Flood, ::testing::ValuesIn(kFloods),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace config::testing
