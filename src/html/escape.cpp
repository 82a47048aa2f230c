#include "html/escape.h"

namespace html::detail {

Escaper chooseEscaper(const Context& context) {
  switch (context.state) {
    case Context::State::HtmlText:
      return Escaper::HtmlText;
  }
  return Escaper::HtmlText;
}

void appendHtmlEscaped(std::string_view text, std::string& out) {
  size_t plain = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    std::string_view entity;
    switch (text[k]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&#34;";
        break;
      case '\'':
        entity = "&#39;";
        break;
      case '\0':
        entity = "\xEF\xBF\xBD";
        break;
      default:
        continue;
    }
    out.append(text.data() + plain, k - plain);
    out += entity;
    plain = k + 1;
  }
  out.append(text.data() + plain, text.size() - plain);
}

void appendEscaped(Escaper escaper, const Value& v, std::string& out) {
  switch (escaper) {
    case Escaper::None:
      return;
    case Escaper::HtmlText:
      switch (v.kind()) {
        case Value::Kind::Nil:
          return;
        case Value::Kind::String:
          if (v.isSafeHtml()) {
            out += v.text();
          } else {
            appendHtmlEscaped(v.text(), out);
          }
          return;
        case Value::Kind::Map: {
          std::string printed;
          appendPrinted(v, printed);
          appendHtmlEscaped(printed, out);
          return;
        }
        default:
          appendPrinted(v, out);  // numbers and booleans need no escaping
          return;
      }
  }
}

}  // namespace html::detail
