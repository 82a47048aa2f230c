// Parses arbitrary bytes with one of the configuration formats (picked by the first byte) and
// reads the four keys the service uses, both from the parsed tree and through readConfig on a
// file of that extension. Parse errors are expected; crashes, hangs and sanitizer reports are
// findings.
#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/document.h"
#include "text/ascii.h"

namespace {

using config::detail::Node;
using config::detail::ParseResult;
using config::detail::Table;

struct Format {
  const char* extension;
  ParseResult (*parse)(std::string_view text);
};

const Format kFormats[] = {
    {"json", config::detail::parseJson}, {"toml", config::detail::parseToml},
    {"yaml", config::detail::parseYaml}, {"properties", config::detail::parseProperties},
    {"hcl", config::detail::parseHcl},   {"env", config::detail::parseDotenv},
    {"ini", config::detail::parseIni},
};

const char* const kKeys[] = {"Config.secretkey", "Config.port", "Config.host", "Config.dblocation"};

// Walks the tree the way a dotted lookup does: the flat key first, then the section member.
std::size_t visit(const Table& table, std::string_view lowerKey) {
  std::size_t seen = 0;
  if (const Node* node = table.find(lowerKey)) seen += node->text.size();
  const std::size_t dot = lowerKey.find('.');
  if (dot != std::string_view::npos) {
    if (const Node* section = table.find(lowerKey.substr(0, dot));
        section != nullptr && section->kind == Node::Kind::kTable) {
      seen += visit(section->members, lowerKey.substr(dot + 1));
    }
  }
  return seen;
}

// A private directory for readConfig, holding at most one file at a time.
const std::string& workDirectory() {
  static const std::string dir = [] {
    char name[] = "/tmp/config_fuzz.XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    static std::string made = name;
    std::atexit([] { ::rmdir(made.c_str()); });
    return made;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Format& format = kFormats[data[0] % std::size(kFormats)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  ParseResult parsed = format.parse(text);
  if (!parsed) return 0;
  std::size_t seen = 0;
  for (const char* key : kKeys) seen += visit(*parsed, ascii::lowered(key));

  // The same text through the file search and the real lookup, without environment.
  const std::string path = workDirectory() + "/config." + format.extension;
  if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    std::fclose(file);
    if (written) {
      auto read = config::readConfig(
          workDirectory(), [](const std::string&) { return std::optional<std::string>(); });
      if (read) {
        for (const char* key : kKeys) seen += read->get(key).size();
      }
    }
    ::unlink(path.c_str());
  }
  return seen == static_cast<std::size_t>(-1);
}
