// The browser's language preferences: the Accept-Language field, matched against the
// languages a site offers.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace i18n {

// A language tag as sites and browsers write it: a primary subtag of 1 to 8 letters ("de"),
// then subtags of 1 to 8 letters and digits, each after a hyphen ("de-AT", "zh-Hant-TW").
bool isLanguageTag(std::string_view tag);

// The offered tag (an index into offered) that best serves an Accept-Language value such as
// "de-AT,de;q=0.9,en;q=0.5", or nullopt when none does. Ranges are tried from the highest
// weight down (equal weights in the order sent); a range matches an offered tag equal to it
// in any letter case, then, dropping its last subtag until one matches, a shorter one
// (de-AT -> de), then an offered tag it is the start of (pt -> pt-BR). "*" matches
// offered[preferred], or when the field refuses that one with q=0, the first offered tag it
// does not refuse. Malformed elements are skipped.
std::optional<std::size_t> matchAcceptLanguage(std::string_view field,
                                               std::span<const std::string> offered,
                                               std::size_t preferred);

}  // namespace i18n
