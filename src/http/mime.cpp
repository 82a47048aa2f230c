// Content types for served files: by extension (built-in table, then /etc/mime.types), and by
// looking at the first bytes when the extension says nothing.
#include <array>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "http/static_files.h"
#include "text/ascii.h"

namespace http {
namespace {

// The types browsers care about for pages, scripts, styles, images and fonts. These win over
// /etc/mime.types so that a host's odd entry cannot change how our own assets are labelled.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kBuiltinTypes{{
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain; charset=utf-8"},
    {"xml", "text/xml; charset=utf-8"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
}};

using TypeMap = std::unordered_map<std::string, std::string>;

// Each line holds a type followed by its extensions, as in "image/png png". When the file cannot
// be opened, the first getline fails and the map stays empty, so lookups simply find nothing.
TypeMap loadSystemTypes() {
  TypeMap types;
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    std::string_view rest = line;
    if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    // Cuts the next word off the front of rest, which it changes through the reference. An empty
    // result means the line is used up and ends the extension loop below.
    auto nextWord = [&rest]() {
      size_t start = rest.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) {
        rest = {};
        return std::string_view();
      }
      rest = rest.substr(start);
      size_t end = rest.find_first_of(" \t\r");
      std::string_view word = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
      return word;
    };
    std::string_view type = nextWord();
    // Skips blank lines, lines that held only a comment, and first words that are not a type.
    if (type.empty() || type.find('/') == std::string_view::npos) continue;
    std::string value = ascii::lowered(type);
    if (value.starts_with("text/")) value += "; charset=utf-8";
    for (std::string_view ext = nextWord(); !ext.empty(); ext = nextWord()) {
      types.try_emplace(ascii::lowered(ext), value);  // the first line naming an extension wins
    }
  }
  return types;
}

// The file is read on the first call and kept for the life of the process, so later edits to it
// are not seen. Initialisation of a local static runs once even when several threads arrive
// together.
const TypeMap& systemTypes() {
  static const TypeMap types = loadSystemTypes();
  return types;
}

// ---- sniffing ----

bool isWhiteSpace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

// Bytes that do not occur in text of any common encoding.
bool isBinaryByte(unsigned char c) {
  // The gaps leave out tab, line feed, form feed, carriage return and escape (0x1B). Bytes from
  // 0x80 up are not counted either, so UTF-8 and Latin-1 text still pass as text.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

bool startsWithIgnoreCase(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         ascii::equalsIgnoreCase(data.substr(0, prefix.size()), prefix);
}

// The entries are compared without regard to case. Their order does not matter, since "<BODY>"
// fails the "<B" entry on its next character and goes on to match "<BODY".
constexpr std::array<std::string_view, 17> kHtmlOpeners{"<!DOCTYPE HTML",
                                                        "<HTML",
                                                        "<HEAD",
                                                        "<SCRIPT",
                                                        "<IFRAME",
                                                        "<H1",
                                                        "<DIV",
                                                        "<FONT",
                                                        "<TABLE",
                                                        "<A",
                                                        "<STYLE",
                                                        "<TITLE",
                                                        "<B",
                                                        "<BODY",
                                                        "<BR",
                                                        "<P",
                                                        "<!--"};

// A tag name only counts when the tag really ends there: "<Bob" is not "<B".
bool isHtmlOpener(std::string_view data) {
  for (std::string_view opener : kHtmlOpeners) {
    // Data that stops right after the name is not enough, because the character that would end the
    // tag is not there to check.
    if (!startsWithIgnoreCase(data, opener) || data.size() == opener.size()) continue;
    char next = data[opener.size()];
    if (next == ' ' || next == '>') return true;
  }
  return false;
}

struct Signature {
  std::string_view prefix;
  std::string_view type;
};

using namespace std::string_view_literals;

// The sv suffix keeps the full length of prefixes with zero bytes. As plain C strings, the two
// that start with \x00 would become empty and match all data.
constexpr std::array<Signature, 12> kSignatures{{
    {"%PDF-"sv, "application/pdf"sv},
    {"\xFE\xFF"sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFE"sv, "text/plain; charset=utf-16le"sv},
    {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"sv},
    {"\x00\x00\x01\x00"sv, "image/x-icon"sv},
    {"\x00\x00\x02\x00"sv, "image/x-icon"sv},  // cursor
    {"GIF87a"sv, "image/gif"sv},
    {"GIF89a"sv, "image/gif"sv},
    {"\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    {"\xFF\xD8\xFF"sv, "image/jpeg"sv},
    {"PK\x03\x04"sv, "application/zip"sv},
    {"\x1F\x8B\x08"sv, "application/x-gzip"sv},
}};

}  // namespace

// Returns an empty string when the name gives no answer. The directory is cut off first so that a
// dot in it is not taken for an extension: "v1.2/README" has none. The last dot decides, so
// "a.tar.gz" is looked up as "gz", and ".html" as "html".
std::string contentTypeForName(std::string_view fileName) {
  if (size_t slash = fileName.rfind('/'); slash != std::string_view::npos) {
    fileName = fileName.substr(slash + 1);
  }
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == fileName.size()) return {};
  std::string ext = ascii::lowered(fileName.substr(dot + 1));
  for (const auto& [known, type] : kBuiltinTypes) {
    if (known == ext) return std::string(type);
  }
  // Reached only when the built-in table has no match, so the system file is not read before an
  // extension needs it.
  const TypeMap& types = systemTypes();
  if (auto it = types.find(ext); it != types.end()) return it->second;
  return {};
}

// Tests run from specific to general: markup, signatures, WebP, then the scan for binary bytes.
// The byte order marks must be tried before that scan, because UTF-16 text is often full of zero
// bytes and would come out as binary. Empty input passes every test and is called plain text.
std::string sniffContentType(std::string_view firstBytes) {
  std::string_view data = firstBytes.substr(0, 512);

  // Markup may follow white space, but signatures must sit at the very first byte, so data itself
  // stays untrimmed.
  std::string_view trimmed = data;
  while (!trimmed.empty() && isWhiteSpace(static_cast<unsigned char>(trimmed.front()))) {
    trimmed.remove_prefix(1);
  }
  if (isHtmlOpener(trimmed)) return "text/html; charset=utf-8";
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";

  for (const Signature& sig : kSignatures) {
    if (data.starts_with(sig.prefix)) return std::string(sig.type);
  }
  // RIFF, a 4-byte length, then the WebP form type.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") {
    return "image/webp";
  }

  for (char c : data) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace http
