#include "i18n/message_check.h"

#include <algorithm>
#include <set>
#include <utility>

#include "i18n/po_file.h"
#include "text/ascii.h"
#include "text/utf8.h"

namespace i18n {
namespace {

// The verbs of a text's % directives, in sorted order: "%[2]s of %-3d" has d and s (an
// argument index may move a verb, so only which verbs there are counts); %% is none, and a %
// that no verb follows counts as "!".
std::string verbsOf(std::string_view text) {
  constexpr std::string_view kBetween = "+-# 0123456789.[]*";  // flags, width, index
  std::string verbs;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '%') continue;
    size_t v = k + 1;
    while (v < text.size() && kBetween.find(text[v]) != std::string_view::npos) ++v;
    if (v == text.size() || !(ascii::isAlpha(text[v]) || text[v] == '%')) {
      verbs += '!';
    } else if (text[v] != '%') {
      verbs += text[v];
    }
    k = v;
  }
  std::ranges::sort(verbs);
  return verbs;
}

// The JavaScript string literal at source[k] (its opening quote): the text it stands for and
// the index after it, or nullopt when it does not end on its line.
std::optional<std::pair<std::string, size_t>> readJsString(std::string_view source, size_t k) {
  char quote = source[k];
  std::string text;
  for (size_t i = k + 1; i < source.size(); ++i) {
    char c = source[i];
    if (c == quote) return std::pair(std::move(text), i + 1);
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i == source.size()) return std::nullopt;
    char e = source[i];
    static constexpr std::pair<char, char> kSimple[] = {
        {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'b', '\b'}, {'f', '\f'}, {'v', '\v'}, {'0', '\0'}};
    auto simple = std::ranges::find(kSimple, e, &std::pair<char, char>::first);
    if (simple != std::end(kSimple)) {
      text += simple->second;
    } else if (e == 'u' || e == 'x') {
      size_t digits = e == 'u' ? 4 : 2;
      std::string_view hex = source.substr(i + 1, digits);
      auto value = ascii::parseHex(hex);
      if (!value || hex.size() != digits) return std::nullopt;
      utf8::append(text, *value);
      i += digits;
    } else {
      text += e;  // \" \' \\ and the rest stand for themselves
    }
  }
  return std::nullopt;
}

bool isNameChar(char c) {
  return ascii::isAlnum(c) || c == '_' || c == '$';
}

}  // namespace

std::vector<MessageUse> scriptTexts(std::string_view file, std::string_view context,
                                    std::string_view source) {
  std::vector<MessageUse> uses;
  int line = 1;
  size_t counted = 0;
  auto where = [&](size_t at) {
    line += static_cast<int>(std::count(source.begin() + static_cast<std::ptrdiff_t>(counted),
                                        source.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    counted = at;
    return std::string(file) + ":" + std::to_string(line);
  };
  for (size_t at = source.find(".t("); at != std::string_view::npos;
       at = source.find(".t(", at + 3)) {
    // Q.t( but not Q.at( or Q.t2(
    if (at > 0 && !isNameChar(source[at - 1])) continue;
    size_t k = at + 3;
    while (k < source.size() && ascii::isHtmlSpace(source[k])) ++k;
    std::optional<std::pair<std::string, size_t>> literal;
    if (k < source.size() && (source[k] == '"' || source[k] == '\'')) {
      literal = readJsString(source, k);
    }
    uses.push_back(
        {std::string(context), literal ? std::move(literal->first) : std::string(), where(at)});
  }
  return uses;
}

std::vector<std::string> checkTranslations(const Language& language, std::string_view file,
                                           const std::vector<MessageUse>& uses) {
  std::vector<std::string> problems;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  const std::string_view at = file;
  for (const MessageUse& use : uses) {
    if (use.id.empty()) {
      problems.push_back(use.where + ": a text to translate that is not written as a literal");
      continue;
    }
    if (!seen.emplace(use.context, use.id).second) continue;
    std::string what = quotePo(use.id);
    if (!use.context.empty()) what += " (context " + quotePo(use.context) + ")";
    const std::string* text = language.catalog.find(use.context, use.id);
    if (text == nullptr) {
      problems.push_back(std::string(at) + ": no translation of " + what + ", used at " +
                         use.where);
    } else if (verbsOf(*text) != verbsOf(use.id)) {
      problems.push_back(std::string(at) + ": the translation of " + what +
                         " has other % directives than the text: " + quotePo(*text));
    }
  }
  return problems;
}

}  // namespace i18n
