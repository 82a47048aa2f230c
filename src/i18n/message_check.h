// The check that a catalog translates every text the pages and their scripts show.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "i18n/languages.h"

namespace i18n {

// A text that a template or a script shows, and where it is written.
struct MessageUse {
  std::string context;  // empty for a template's text; the script's file name for a script's
  std::string id;       // the English text
  std::string where;    // "templates/index.html:4"
};

// The texts a script passes to t("...") (called as Q.t, Quillon.t, ...) as a string literal,
// in the context named: the script's file name. A call whose first argument is not a string
// literal comes back as a use with an empty id, so that the check can name it.
std::vector<MessageUse> scriptTexts(std::string_view file, std::string_view context,
                                    std::string_view source);

// One line per problem of language's catalog (named file) with the texts used: a text it
// does not translate, a call that names no literal text, and a translation whose % directives
// (%s, %d, %[2]s, ...) are not those of its English text.
std::vector<std::string> checkTranslations(const Language& language, std::string_view file,
                                           const std::vector<MessageUse>& uses);

}  // namespace i18n
