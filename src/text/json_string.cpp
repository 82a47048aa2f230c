/*
 * Walks the text once and appends to out without clearing it: bytes below 0x80 go through the
 * switch, while higher ones are decoded as whole UTF-8 sequences.
 */
#include "text/json_string.h"

#include "text/ascii.h"
#include "text/utf8.h"

namespace jsontext {

void appendString(std::string& out, std::string_view text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      utf8::Rune rune = utf8::decode(text.substr(i));
      if (!rune.valid) {
        out += "\\ufffd";
      } else if (rune.value == 0x2028 || rune.value == 0x2029) {
        // They end lines in older JavaScript.
        out += rune.value == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, rune.length));
      }
      i += rune.length;
      continue;
    }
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
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control characters, and <, > and & so the text is safe inside HTML too.
        if (c < 0x20 || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          ascii::appendHexByte(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace jsontext
