/*
 * Answers template calls that depend on the reader's language: translated text, language tags and
 * names, script texts and the page path. callLanguageFunc picks the case by function id, and the
 * helpers above it take their data from the Reader passed in, keeping no state between calls. A
 * bad argument comes back as an error text rather than a value.
 */
#include "html/language_funcs.h"

#include <vector>

#include "html/printf.h"

namespace html::detail {
namespace {

using Result = std::expected<Value, std::string>;

std::unexpected<std::string> notText(const Value& v, std::string_view what) {
  return std::unexpected(std::string(what) + " must be text, not " + std::string(typeName(v)));
}

// The text in the reader's language, formatted as printf does when arguments follow it. A
// text its catalog lacks stays as the template writes it.
Result translate(std::span<const Value> args, const Reader& reader) {
  // The kind is checked before text() is read; args must hold at least one value.
  if (args[0].kind() != Value::Kind::String) return notText(args[0], "the text");
  const std::string* own = reader.language->catalog.find("", args[0].text());
  Value format = own != nullptr ? Value::borrowed(*own) : args[0];
  // A lone text skips printf, so a percent sign in it, as in "100%", needs no escaping.
  if (args.size() == 1) return format;
  // The span is read-only, so the arguments are copied to let the translated format take the first
  // place, where formatPrintf gets it ahead of its operands.
  std::vector<Value> operands(args.begin(), args.end());
  operands[0] = std::move(format);
  auto text = formatPrintf(operands);
  if (!text) return std::unexpected(text.error());
  return Value::owned(std::move(*text));
}

Result languageName(const Value& tag, const Reader& reader) {
  if (tag.kind() != Value::Kind::String) return notText(tag, "the language tag");
  const i18n::Language* language = reader.languages->find(tag.text());
  if (language == nullptr) {
    return std::unexpected("no language " + std::string(tag.text()) + " is offered");
  }
  return Value::borrowed(language->name());
}

// The texts of the scripts named, for a page to hand to them as one JSON object.
Result messages(std::span<const Value> contexts, const Reader& reader) {
  // Every name is checked before any lookup, so a wrong kind in last place still fails the whole
  // call.
  for (const Value& context : contexts) {
    if (context.kind() != Value::Kind::String) return notText(context, "the script name");
  }
  const i18n::Catalog& catalog = reader.language->catalog;
  // One name passes on the catalog's own map by pointer; several are merged into a new map, and no
  // names give an empty one.
  if (contexts.size() == 1) return Value::map(&catalog.context(contexts[0].text()));
  Values all;
  for (const Value& context : contexts) {
    const i18n::Texts& texts = catalog.context(context.text());
    all.insert(texts.begin(), texts.end());
  }
  return Value::ownedMap(std::move(all));
}

}  // namespace

std::expected<Value, std::string> callLanguageFunc(FuncId id, std::span<const Value> args,
                                                   const Reader& reader) {
  // T and LanguageName read args[0] unchecked, so the caller must have ensured it exists; Lang,
  // Languages and PagePath ignore args.
  switch (id) {
    case FuncId::T:
      return translate(args, reader);
    case FuncId::Lang:
      return Value::borrowed(reader.language->tag);
    case FuncId::Languages: {
      std::vector<Value> tags;
      for (const i18n::Language& language : reader.languages->offered()) {
        tags.push_back(Value::borrowed(language.tag));
      }
      return Value::list(std::move(tags));
    }
    case FuncId::LanguageName:
      return languageName(args[0], reader);
    case FuncId::Messages:
      return messages(args, reader);
    case FuncId::PagePath:
      return Value::borrowed(reader.path);
    default:
      return std::unexpected(std::string("not a language function"));
  }
}

}  // namespace html::detail
