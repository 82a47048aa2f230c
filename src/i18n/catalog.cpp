/*
 * Files each PO entry under its context and then its English text; find and context read that
 * two-level map and report a miss without failing.
 */
#include "i18n/catalog.h"

#include <system_error>

#include "i18n/po_file.h"
#include "text/whole_file.h"

namespace i18n {

std::expected<Catalog, std::string> Catalog::parse(std::string_view file, std::string_view text) {
  auto entries = parsePo(file, text);
  if (!entries) return std::unexpected(std::move(entries.error()));
  Catalog catalog;
  for (PoEntry& entry : *entries) {
    if (entry.id.empty() || entry.text.empty() || entry.fuzzy) continue;
    // parsePo refuses a second entry with the same context and id, so this always inserts and
    // size_ matches the number of stored texts.
    catalog.contexts_[entry.context].emplace(std::move(entry.id), std::move(entry.text));
    ++catalog.size_;
  }
  return catalog;
}

std::expected<Catalog, std::string> Catalog::load(const std::string& path) {
  auto bytes = text::readWholeFile(path);
  if (!bytes) {
    return std::unexpected("cannot read catalog " + path + ": " +
                           std::generic_category().message(bytes.error()));
  }
  return parse(path, *bytes);
}

const std::string* Catalog::find(std::string_view context, std::string_view id) const {
  auto texts = contexts_.find(context);
  if (texts == contexts_.end()) return nullptr;
  // Texts has no transparent comparator, so unlike the outer map it needs a std::string key.
  auto it = texts->second.find(std::string(id));
  return it == texts->second.end() ? nullptr : &it->second;
}

const Texts& Catalog::context(std::string_view context) const {
  // Static, because the caller gets a reference to it.
  static const Texts kNone;
  auto texts = contexts_.find(context);
  return texts == contexts_.end() ? kNone : texts->second;
}

}  // namespace i18n
