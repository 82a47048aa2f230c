/*
 * Reads PO text into entries and writes a text back as a PO string. Reader takes the file line by
 * line: a keyword opens a field, and quoted strings on the lines after it are appended to that
 * field. A blank line, a comment after the msgstr, the next msgctxt or msgid, or the end of the
 * file closes the entry, and finishEntry then checks and stores it. field_ carries the state
 * between lines, and the first error ends the reading with a message that names file and line.
 */
#include "i18n/po_file.h"

#include <optional>
#include <set>
#include <utility>

#include "text/ascii.h"
#include "text/utf8.h"

namespace i18n {
namespace {

// The keyword read last in the open entry, which is also where continuation strings go; None means
// no entry is open.
enum class Field { None, Context, Id, Text };

// Lines are split at the newline, so a file with CRLF line ends leaves a carriage return on each.
std::string_view withoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::string_view trimmed(std::string_view s) {
  return ascii::trimBlanks(s);
}

bool isUtf8(std::string_view s) {
  while (!s.empty()) {
    utf8::Rune r = utf8::decode(s);
    if (!r.valid) return false;
    s.remove_prefix(r.length);
  }
  return true;
}

// Reads the file line by line into entries; one instance per file.
class Reader {
 public:
  explicit Reader(std::string_view file) : file_(file) {}

  std::expected<std::vector<PoEntry>, std::string> read(std::string_view text) {
    // A UTF-8 byte order mark would otherwise become part of the first line, which then matches no
    // keyword or comment.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    for (size_t start = 0;;) {
      ++line_;
      size_t end = text.find('\n', start);
      // On the last line end is npos; the length is then too large and substr cuts it to what
      // remains.
      std::string_view line = withoutLineEnd(text.substr(start, end - start));
      if (auto done = readLine(trimmed(line)); !done) return std::unexpected(done.error());
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // The last entry may end with the text, without a newline or blank line to close it.
    if (auto done = finishEntry(); !done) return std::unexpected(done.error());
    return std::move(entries_);
  }

 private:
  using Done = std::expected<void, std::string>;

  // For errors on the line being read; failAt serves those found only when the entry is closed.
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(file_) + ":" + std::to_string(line_) + ": " +
                           std::string(what));
  }

  Done readLine(std::string_view line) {
    // A blank line closes the entry, so one between a msgid and its msgstr is an error.
    if (line.empty()) return finishEntry();
    if (line.front() == '#') return readComment(line);
    if (line.front() == '"') {
      if (field_ == Field::None) return fail("a string that continues no msgctxt, msgid or msgstr");
      return appendString(line, *target());
    }
    // The quote ends the keyword too, so msgid"Name" reads like msgid "Name".
    size_t keywordEnd = line.find_first_of(" \t\"");
    std::string_view keyword = line.substr(0, keywordEnd);
    std::string_view rest =
        keywordEnd == std::string_view::npos ? std::string_view() : line.substr(keywordEnd);
    if (keyword == "msgid_plural" || keyword.starts_with("msgstr[")) {
      return fail("plural forms (" + std::string(keyword) + ") are not supported");
    }
    if (keyword == "msgctxt") return startField(Field::Context, rest);
    if (keyword == "msgid") return startField(Field::Id, rest);
    if (keyword == "msgstr") return startField(Field::Text, rest);
    return fail("expected msgctxt, msgid, msgstr, a string or a comment");
  }

  Done readComment(std::string_view line) {
    // A comment ends the entry before it; inside an entry it has no place.
    if (field_ == Field::Text) {
      // Closing the entry before the flags are read makes a fuzzy flag here count for the next
      // entry, not for this one.
      if (auto done = finishEntry(); !done) return done;
    } else if (field_ != Field::None) {
      return fail("a comment inside an entry, before its msgstr");
    }
    if (line.starts_with("#,")) {
      std::string_view flags = line.substr(2);
      while (!flags.empty()) {
        size_t comma = flags.find(',');
        // Flags are a comma-separated list: "#, c-format, fuzzy" gives "c-format" and "fuzzy" once
        // trimmed. Others are ignored.
        if (trimmed(flags.substr(0, comma)) == "fuzzy") fuzzy_ = true;
        flags = comma == std::string_view::npos ? std::string_view() : flags.substr(comma + 1);
      }
    }
    return {};
  }

  // Fields come in the order msgctxt, msgid, msgstr; a msgctxt or msgid after a msgstr begins
  // the next entry.
  Done startField(Field field, std::string_view rest) {
    // A msgstr after a msgstr is left open here, so that the switch below can refuse it.
    if (field_ == Field::Text && field != Field::Text) {
      if (auto done = finishEntry(); !done) return done;
    }
    if (field_ == Field::None) {
      entry_ = PoEntry();
      // Taking the flag also clears it, so it marks one entry only. It survives blank lines until
      // an entry begins.
      entry_.fuzzy = std::exchange(fuzzy_, false);
    }
    switch (field) {
      case Field::Context:
        if (field_ != Field::None) return fail("msgctxt must come first in its entry");
        break;
      case Field::Id:
        if (field_ == Field::Id) return fail("msgid follows a msgid without its msgstr");
        // Errors found in finishEntry name the line of the msgid, as line_ may have moved past the
        // entry by then.
        entry_.line = line_;
        break;
      case Field::Text:
        if (field_ == Field::Text) return fail("a second msgstr in one entry");
        if (field_ != Field::Id) return fail("msgstr without a msgid before it");
        break;
      case Field::None:
        break;
    }
    // Must be set before target() is called, which picks the string by field_.
    field_ = field;
    rest = trimmed(rest);
    if (rest.empty() || rest.front() != '"') return fail("expected a string in double quotes");
    return appendString(rest, *target());
  }

  std::string* target() {
    switch (field_) {
      case Field::Context:
        return &entry_.context;
      case Field::Id:
        return &entry_.id;
      default:
        // Stands for Text: both callers make sure that field_ is not None.
        return &entry_.text;
    }
  }

  // line begins with the opening quote; nothing but blanks may follow the closing one.
  Done appendString(std::string_view line, std::string& out) {
    size_t k = 1;
    while (true) {
      if (k >= line.size()) return fail("a string without its closing quote");
      char c = line[k];
      if (c == '"') break;
      if (c == '\\') {
        auto read = readEscape(line, k, out);
        if (!read) return std::unexpected(read.error());
        k = *read;
        continue;
      }
      // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
      // negative and be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        return fail("a control character in a string (write it as an escape such as \\n)");
      }
      out += c;
      ++k;
    }
    if (!trimmed(line.substr(k + 1)).empty()) return fail("text after the closing quote");
    return {};
  }

  // The escape at line[k] (a backslash): appends what it stands for and returns the index
  // after it.
  std::expected<size_t, std::string> readEscape(std::string_view line, size_t k, std::string& out) {
    if (k + 1 >= line.size()) return fail("a string without its closing quote");
    char c = line[k + 1];
    static constexpr std::pair<char, char> kSimple[] = {
        {'n', '\n'}, {'t', '\t'}, {'r', '\r'},  {'a', '\a'}, {'b', '\b'}, {'f', '\f'},
        {'v', '\v'}, {'"', '"'},  {'\\', '\\'}, {'?', '?'},  {'\'', '\''}};
    for (auto [letter, value] : kSimple) {
      if (c == letter) {
        out += value;
        return k + 2;
      }
    }
    unsigned value = 0;
    size_t end = k + 1;
    if (c >= '0' && c <= '7') {
      // At most three digits, at k + 1 to k + 3: \303 gives 3 * 64 + 0 * 8 + 3 = 195, the byte
      // 0xC3.
      while (end < line.size() && end < k + 4 && line[end] >= '0' && line[end] <= '7') {
        value = value * 8 + static_cast<unsigned>(line[end] - '0');
        ++end;
      }
    } else if (c == 'x') {
      ++end;
      // At most two digits, so \x414 is "A" followed by the character 4.
      while (end < line.size() && ascii::isHexDigit(line[end]) && end < k + 4) {
        value = value * 16 + static_cast<unsigned>(ascii::hexValue(line[end]));
        ++end;
      }
      if (end == k + 2) return fail("\\x without hex digits");
    } else {
      return fail(std::string("an unknown escape \\") + c);
    }
    // Three octal digits can reach 511 (\400 is already 256); two hex digits stay within a byte.
    if (value > 0xFF) return fail("an octal escape past \\377");
    // An escape gives one byte, not a character: \303\274 together make "ü". That is why UTF-8 is
    // checked on the finished strings and not here.
    out += static_cast<char>(value);
    return end;
  }

  Done finishEntry() {
    // Makes repeated blank lines, and the call at the end of the text, harmless.
    if (field_ == Field::None) return {};
    if (field_ != Field::Text) return fail("an entry without its msgstr");
    field_ = Field::None;
    for (const std::string* s : {&entry_.context, &entry_.id, &entry_.text}) {
      // A NUL can get this far only through an escape such as \0, as appendString refuses the raw
      // byte.
      if (s->find('\0') != std::string::npos) return failAt(entry_.line, "a NUL byte in a string");
      if (!isUtf8(*s)) return failAt(entry_.line, "a string that is not UTF-8");
    }
    if (entry_.id.empty() && entry_.context.empty()) {
      if (auto header = checkHeader(); !header) return header;
    }
    std::string key = entry_.context + '\x04' + entry_.id;
    // Fuzzy and untranslated entries count as definitions too; the same id under another context
    // does not clash.
    if (!seen_.insert(std::move(key)).second) {
      return failAt(entry_.line, "a second definition of this message");
    }
    // entry_ is left moved-from; startField assigns a fresh one before the next use.
    entries_.push_back(std::move(entry_));
    return {};
  }

  // Only UTF-8 is read; the header says so, or names no charset.
  Done checkHeader() {
    std::string_view header = entry_.text;
    while (!header.empty()) {
      // The escapes are already decoded, so each \n written in the msgstr is a real newline here.
      size_t end = header.find('\n');
      std::string_view line = header.substr(0, end);
      header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
      if (!ascii::lowered(line).starts_with("content-type:")) continue;
      std::string lower = ascii::lowered(line);
      size_t at = lower.find("charset=");
      if (at == std::string::npos) continue;
      // Everything after "charset=" (8 characters) is the name, so a further parameter behind it
      // is refused. The view points into lower, which outlives its use.
      std::string_view charset = trimmed(std::string_view(lower).substr(at + 8));
      if (charset != "utf-8" && charset != "utf8") {
        return failAt(entry_.line, "the header names charset " + std::string(charset) +
                                       "; only UTF-8 catalogs are read");
      }
    }
    return {};
  }

  std::unexpected<std::string> failAt(int line, std::string_view what) const {
    return std::unexpected(std::string(file_) + ":" + std::to_string(line) + ": " +
                           std::string(what));
  }

  std::string_view file_;
  int line_ = 0;
  Field field_ = Field::None;
  PoEntry entry_;
  bool fuzzy_ = false;  // for the entry that comes next
  std::vector<PoEntry> entries_;
  std::set<std::string> seen_;  // context, EOT, id: gettext's own key of a message
};

}  // namespace

std::expected<std::vector<PoEntry>, std::string> parsePo(std::string_view file,
                                                         std::string_view text) {
  return Reader(file).read(text);
}

std::string quotePo(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          // Always three digits, so that a digit after it is not read as part of the escape: byte
          // 0x1B before a "5" becomes \0335. Bytes from 0x80 up are copied, which keeps UTF-8 text
          // readable.
          out += '\\';
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace i18n
