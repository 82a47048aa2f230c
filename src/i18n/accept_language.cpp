#include "i18n/accept_language.h"

#include <algorithm>
#include <vector>

#include "text/ascii.h"

namespace i18n {
namespace {

struct Range {
  std::string_view tag;  // "*" or a language tag
  int weight;            // q in thousandths: 0 to 1000
  std::size_t order;     // in the field
};

bool isSubtag(std::string_view s, bool lettersOnly) {
  if (s.empty() || s.size() > 8) return false;
  return std::ranges::all_of(
      s, [&](char c) { return lettersOnly ? ascii::isAlpha(c) : ascii::isAlnum(c); });
}

// q=0, 0.5, 1.000: a 0 or a 1 with up to three decimals (a 1's only zeros).
std::optional<int> parseWeight(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  int whole = q[0] - '0';
  std::string_view decimals;
  if (q.size() > 1) {
    if (q[1] != '.' || q.size() > 5) return std::nullopt;
    decimals = q.substr(2);
  }
  int weight = whole * 1000;
  int scale = 100;
  for (char c : decimals) {
    if (!ascii::isDigit(c) || (whole == 1 && c != '0')) return std::nullopt;
    weight += (c - '0') * scale;
    scale /= 10;
  }
  return weight;
}

// One element of the field, "de-AT;q=0.9"; nullopt when it is malformed.
std::optional<Range> parseRange(std::string_view element) {
  size_t semi = element.find(';');
  Range range{ascii::trimBlanks(element.substr(0, semi)), 1000, 0};
  if (range.tag != "*" && !isLanguageTag(range.tag)) return std::nullopt;
  std::string_view params = semi == std::string_view::npos ? "" : element.substr(semi + 1);
  while (!params.empty()) {
    size_t next = params.find(';');
    std::string_view param = ascii::trimBlanks(params.substr(0, next));
    params = next == std::string_view::npos ? "" : params.substr(next + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    if (!ascii::equalsIgnoreCase(ascii::trimBlanks(param.substr(0, eq)), "q")) continue;
    auto weight = parseWeight(ascii::trimBlanks(param.substr(eq + 1)));
    if (!weight) return std::nullopt;
    range.weight = *weight;
  }
  return range;
}

// tag is prefix followed by further subtags ("pt-BR" extends "pt").
bool extends(std::string_view tag, std::string_view prefix) {
  return tag.size() > prefix.size() && tag[prefix.size()] == '-' &&
         ascii::equalsIgnoreCase(tag.substr(0, prefix.size()), prefix);
}

// The first offered tag, not refused, that equals range or extends it, trying range
// without its last subtag after that.
std::optional<std::size_t> matchTag(std::string_view range, std::span<const std::string> offered,
                                    const std::vector<bool>& refused) {
  while (true) {
    for (std::size_t k = 0; k < offered.size(); ++k) {
      if (!refused[k] && ascii::equalsIgnoreCase(offered[k], range)) return k;
    }
    for (std::size_t k = 0; k < offered.size(); ++k) {
      if (!refused[k] && extends(offered[k], range)) return k;
    }
    size_t dash = range.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    range = range.substr(0, dash);
  }
}

}  // namespace

bool isLanguageTag(std::string_view tag) {
  size_t dash = tag.find('-');
  if (!isSubtag(tag.substr(0, dash), true)) return false;
  while (dash != std::string_view::npos) {
    tag = tag.substr(dash + 1);
    dash = tag.find('-');
    if (!isSubtag(tag.substr(0, dash), false)) return false;
  }
  return true;
}

std::optional<std::size_t> matchAcceptLanguage(std::string_view field,
                                               std::span<const std::string> offered,
                                               std::size_t preferred) {
  std::vector<Range> ranges;
  while (!field.empty()) {
    size_t comma = field.find(',');
    if (auto range = parseRange(field.substr(0, comma))) {
      range->order = ranges.size();
      ranges.push_back(*range);
    }
    field = comma == std::string_view::npos ? "" : field.substr(comma + 1);
  }
  // The highest weight first; equal weights in the order sent.
  std::ranges::sort(ranges, [](const Range& a, const Range& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.order < b.order;
  });

  // What q=0 refuses: the tag and every tag that extends it.
  std::vector<bool> refused(offered.size(), false);
  for (const Range& r : ranges) {
    if (r.weight != 0 || r.tag == "*") continue;
    for (std::size_t k = 0; k < offered.size(); ++k) {
      if (ascii::equalsIgnoreCase(offered[k], r.tag) || extends(offered[k], r.tag)) {
        refused[k] = true;
      }
    }
  }
  for (const Range& range : ranges) {
    if (range.weight == 0) break;
    if (range.tag != "*") {
      if (auto k = matchTag(range.tag, offered, refused)) return k;
      continue;
    }
    if (preferred < offered.size() && !refused[preferred]) return preferred;
    for (std::size_t k = 0; k < offered.size(); ++k) {
      if (!refused[k]) return k;
    }
  }
  return std::nullopt;
}

}  // namespace i18n
