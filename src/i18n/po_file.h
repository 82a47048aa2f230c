// The reader of gettext PO files, the message catalogs translators edit: entries of msgctxt,
// msgid and msgstr, strings in C's quoting and split over lines, comments and flags.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// One message of a catalog. The header (msgid "" without a context) is an entry too.
struct PoEntry {
  std::string context;  // msgctxt; empty when the entry has none
  std::string id;       // msgid: the text as the templates and scripts write it
  std::string text;     // msgstr: its translation; empty when not translated yet
  bool fuzzy = false;   // flagged "#, fuzzy": a guess the translator has not confirmed
  int line = 0;         // of the msgid
};

// Reads a PO file's text, all of it UTF-8 (a byte order mark is skipped, CR LF line ends are
// read as LF). A string may be continued by strings on the following lines; it knows C's
// escapes (\n \t \" \\ \a \b \f \v \r \? \', octal and \x). Comment lines (#, #. #: #, #|
// #~) are read for the fuzzy flag only; obsolete entries (#~) are skipped. Fails with
// "<file>:<line>: <what>" at the first line that is not of that form, a message defined
// twice, a string that is not UTF-8 or holds a NUL, a header that names another charset,
// and plural forms, which the pages do not use.
std::expected<std::vector<PoEntry>, std::string> parsePo(std::string_view file,
                                                         std::string_view text);

// The text as a PO string: quoted, with \\ \" \n \t \r and other control characters escaped.
std::string quotePo(std::string_view text);

}  // namespace i18n
