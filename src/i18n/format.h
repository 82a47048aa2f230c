// The % directives of a translated text filled in with their values.
//
// Pure function; safe for concurrent use.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace i18n {

// pattern with each directive replaced by its argument, as text: %s and %d take the next one,
// %[2]s or %[2]d the second (a translation may put them in another order), %% is a percent
// sign. A directive with no argument to take stays as written, so a faulty translation shows
// its fault instead of losing the text.
std::string formatText(std::string_view pattern, std::span<const std::string> args);

}  // namespace i18n
