// Reads arbitrary bytes as a message catalog (a PO file) and, by the first byte, as an
// Accept-Language field. A catalog that reads must read back the same from the PO text its
// entries make again; a match must name an offered language. Parse errors are expected;
// crashes, hangs, sanitizer reports and a failed round trip are findings.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "i18n/accept_language.h"
#include "i18n/catalog.h"
#include "i18n/po_file.h"

namespace {

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "po_file finding: %s\n", what);
    std::abort();
  }
}

const std::string kOffered[] = {"en", "de", "de-AT", "pt-BR", "zh-Hant-TW", "fr"};

void readCatalog(std::string_view text) {
  auto entries = i18n::parsePo("fuzz.po", text);
  auto catalog = i18n::Catalog::parse("fuzz.po", text);
  require(entries.has_value() == catalog.has_value(), "the catalog and the reader disagree");
  if (!entries) return;
  std::string again;
  for (const i18n::PoEntry& entry : *entries) {
    if (entry.fuzzy) again += "#, fuzzy\n";
    if (!entry.context.empty()) again += "msgctxt " + i18n::quotePo(entry.context) + "\n";
    again += "msgid " + i18n::quotePo(entry.id) + "\nmsgstr " + i18n::quotePo(entry.text) + "\n\n";
  }
  auto reread = i18n::parsePo("again.po", again);
  require(reread.has_value(), "the entries written again do not read");
  require(reread->size() == entries->size(), "the entries written again are others");
  for (std::size_t k = 0; k < entries->size(); ++k) {
    const i18n::PoEntry& a = (*entries)[k];
    const i18n::PoEntry& b = (*reread)[k];
    require(a.context == b.context && a.id == b.id && a.text == b.text && a.fuzzy == b.fuzzy,
            "an entry written again reads otherwise");
  }
  for (const i18n::PoEntry& entry : *entries) {
    const std::string* found = catalog->find(entry.context, entry.id);
    bool translates = !entry.id.empty() && !entry.text.empty() && !entry.fuzzy;
    require(translates == (found != nullptr), "the catalog lost or made up a translation");
    require(found == nullptr || *found == entry.text, "the catalog changed a translation");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] < 192) {
    readCatalog(text);
  } else {
    auto k = i18n::matchAcceptLanguage(text, kOffered, data[0] % std::size(kOffered));
    require(!k || *k < std::size(kOffered), "a match past the offered languages");
  }
  return 0;
}
