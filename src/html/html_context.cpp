/*
 * Tracks which part of an HTML page a template's text ends in, so that a value written there can
 * be escaped to suit. advance() takes the context a text starts in, returns the one it ends in and
 * rewrites the text on the way: its Walk reads tags and attributes, and passes contents to the
 * JavaScript, CSS and URL lexers. beforeAction() and afterAction() move the context over a written
 * value, and join() merges the contexts of two branches. Whatever a later text needs must be in
 * the Context, since Walk's own positions end with the call.
 */
#include "html/html_context.h"

#include <algorithm>
#include <array>

#include "html/literal.h"
#include "text/ascii.h"

namespace html::detail {

namespace {

using State = Context::State;
using Delim = Context::Delim;
using Element = Context::Element;
using Attr = Context::Attr;
using UrlPart = Context::UrlPart;
using JsCtx = Context::JsCtx;

constexpr size_t npos = std::string_view::npos;

// prefix must be given in lower case, as only s is lowered. at must not exceed s.size(), or the
// unsigned subtraction wraps round.
bool startsWithNoCase(std::string_view s, size_t at, std::string_view prefix) {
  if (s.size() - at < prefix.size()) return false;
  for (size_t k = 0; k < prefix.size(); ++k) {
    if (ascii::toLower(s[at + k]) != prefix[k]) return false;
  }
  return true;
}

std::string_view endTagName(Element e) {
  switch (e) {
    case Element::Script:
    case Element::ScriptData:
      return "script";
    case Element::Style:
      return "style";
    case Element::Textarea:
      return "textarea";
    case Element::Title:
      return "title";
    case Element::None:
      break;
  }
  return {};
}

// The '<' of the first "</name" that ends a raw-text element, from 'from'.
size_t findEndTag(std::string_view s, size_t from, std::string_view name) {
  // The name has to be followed by white space, '/', '>' or the end of the text, so "</scripts"
  // does not end a script. The order of the tests keeps s[after] in range.
  for (size_t k = s.find("</", from); k != npos; k = s.find("</", k + 1)) {
    size_t after = k + 2 + name.size();
    if (startsWithNoCase(s, k + 2, name) &&
        (after == s.size() || ascii::isHtmlSpace(s[after]) || s[after] == '/' || s[after] == '>')) {
      return k;
    }
  }
  return npos;
}

Element elementOf(std::string_view name) {
  std::string n = ascii::lowered(name);
  if (n == "script") return Element::Script;
  if (n == "style") return Element::Style;
  if (n == "textarea") return Element::Textarea;
  if (n == "title") return Element::Title;
  return Element::None;
}

bool isUrlAttr(std::string_view n) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "href",     "src",      "action",   "formaction", "cite",   "poster", "background", "data",
      "codebase", "longdesc", "manifest", "profile",    "usemap", "icon",   "xmlns"};
  for (std::string_view k : kNames) {
    if (n == k) return true;
  }
  // Catches names outside the list that contain one of these parts, such as "imgsrc" or "baseurl".
  // attrOf() must therefore deal with srcset and srcdoc before it asks here.
  return n.find("url") != npos || n.find("uri") != npos || n.find("src") != npos;
}

Attr attrOf(std::string_view name, Element element) {
  std::string n = ascii::lowered(name);
  if (n == "type" && (element == Element::Script || element == Element::ScriptData)) {
    return Attr::ScriptType;
  }
  // Tested before the prefix is cut off: "xmlns:svg" would otherwise be judged as "svg" and lose
  // its URL handling.
  if (n.starts_with("xmlns")) return Attr::Url;
  // Prefixes are dropped so that the rest decides: "xlink:href" is judged as "href", "data-onload"
  // as "onload" and "data-src" as "src".
  if (size_t colon = n.find(':'); colon != npos) n.erase(0, colon + 1);
  if (n.starts_with("data-")) n.erase(0, 5);
  if (n.starts_with("on")) return Attr::Script;
  if (n == "style") return Attr::Style;
  if (n == "srcset") return Attr::Srcset;
  if (n == "srcdoc") return Attr::None;  // a whole HTML document, not a URL
  if (isUrlAttr(n)) return Attr::Url;
  return Attr::None;
}

// Script types whose content is JavaScript or JSON data; anything else is raw text.
bool isJsType(std::string_view type) {
  std::string t = ascii::lowered(type);
  // Parameters do not count: "Text/JavaScript; charset=utf-8" is compared as "text/javascript". An
  // empty type is in the list and so means JavaScript.
  if (size_t semi = t.find(';'); semi != npos) t.resize(semi);
  size_t b = 0;
  size_t e = t.size();
  while (b < e && ascii::isHtmlSpace(t[b])) ++b;
  while (e > b && ascii::isHtmlSpace(t[e - 1])) --e;
  t = t.substr(b, e - b);
  static constexpr std::array<std::string_view, 12> kTypes = {"",
                                                              "module",
                                                              "text/javascript",
                                                              "application/javascript",
                                                              "application/ecmascript",
                                                              "text/ecmascript",
                                                              "application/x-javascript",
                                                              "text/x-javascript",
                                                              "text/jscript",
                                                              "application/json",
                                                              "application/ld+json",
                                                              "text/json"};
  for (std::string_view k : kTypes) {
    if (t == k) return true;
  }
  return false;
}

// Decodes the character references an attribute value's JavaScript or CSS is likely to hold.
std::string decodeEntities(std::string_view s) {
  // The result is read only by the lexers and by isJsType(); the page keeps the text as written.
  // For example, "&#39;" gives 3 * 10 + 9 = 39, a single quote, which can end a JavaScript string
  // just as a literal quote does.
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size(); ++k) {
    if (s[k] != '&') {
      out += s[k];
      continue;
    }
    size_t semi = s.find(';', k);
    // A reference whose ';' is missing or more than ten characters away is left as it stands,
    // starting with its '&'.
    if (semi == npos || semi - k > 10) {
      out += '&';
      continue;
    }
    std::string_view name = s.substr(k + 1, semi - k - 1);
    std::uint32_t cp = 0;
    if (name == "quot")
      cp = '"';
    else if (name == "apos")
      cp = '\'';
    else if (name == "amp")
      cp = '&';
    else if (name == "lt")
      cp = '<';
    else if (name == "gt")
      cp = '>';
    else if (name.size() > 1 && name[0] == '#') {
      bool hex = name[1] == 'x' || name[1] == 'X';
      for (size_t j = hex ? 2 : 1; j < name.size(); ++j) {
        char ch = ascii::toLower(name[j]);
        int d = hex ? ascii::hexValue(ch) : ascii::isDigit(ch) ? ch - '0' : -1;
        // Testing cp before the next digit is added keeps it from overflowing 32 bits: the largest
        // value multiplied is 0x10FFFF.
        if (d < 0 || cp > 0x10FFFF) {
          cp = 0;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
    }
    // Unknown names, malformed numbers and zero end here. Only the '&' is written, and the loop
    // goes on with the character after it.
    if (cp == 0 || cp > 0x10FFFF) {
      out += '&';
      continue;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else {
      out += '\x01';  // any other character is plain text to these lexers
    }
    k = semi;
  }
  return out;
}

bool isJsIdentChar(char ch) {
  // '.' counts as part of a word, so that numbers like 3.14 stay whole and a property such as
  // "a.in" is not taken for the keyword "in".
  return ascii::isAlpha(ch) || ascii::isDigit(ch) || ch == '_' || ch == '$' || ch == '.' ||
         static_cast<unsigned char>(ch) >= 0x80;
}

// Words after which a '/' starts a regular expression rather than a division.
bool precedesExpression(std::string_view word) {
  static constexpr std::array<std::string_view, 15> kWords = {
      "return", "typeof", "instanceof", "in",   "of",    "new",   "delete", "void",
      "throw",  "case",   "do",         "else", "yield", "await", "extends"};
  for (std::string_view k : kWords) {
    if (word == k) return true;
  }
  return false;
}

// Length of a JavaScript line terminator at s[k], or 0.
size_t lineTerminator(std::string_view s, size_t k) {
  if (s[k] == '\n' || s[k] == '\r') return 1;
  // Near the end of s, compare() looks only at the bytes that are left, so a cut sequence is
  // simply unequal.
  if (s.compare(k, 3, "\xE2\x80\xA8") == 0 || s.compare(k, 3, "\xE2\x80\xA9") == 0) return 3;
  return 0;
}

// Moves c over a piece of JavaScript that may start and stop anywhere, even inside a string or
// comment. jsCtx remembers what a '/' would mean next: after an operand it divides, after an
// operator it starts a regular expression. So in "a / b" the word a sets DivOp, while in "x = /b/"
// the '=' sets Regexp. White space and comments leave it unchanged.
void lexJs(Context& c, std::string_view s) {
  for (size_t k = 0; k < s.size();) {
    char ch = s[k];
    switch (c.state) {
      case State::Js:
        if (ch == '"') {
          c.state = State::JsDqStr;
        } else if (ch == '\'') {
          c.state = State::JsSqStr;
        } else if (ch == '`') {
          // One brace counter can follow only one template literal, so a second one opened inside
          // "${" is given up as JsUnknown. That state lasts until the script or attribute value
          // ends.
          c.state = c.tmplBraces > 0 ? State::JsUnknown : State::JsTmpl;
        } else if (ch == '/') {
          if (k + 1 < s.size() && s[k + 1] == '/') {
            c.state = State::JsLineCmt;
            ++k;
          } else if (k + 1 < s.size() && s[k + 1] == '*') {
            c.state = State::JsBlockCmt;
            ++k;
          } else if (c.jsCtx == JsCtx::Regexp) {
            c.state = State::JsRegexp;
            c.regexClass = false;
          } else if (c.jsCtx == JsCtx::Unknown) {
            // A division or a regular expression, depending on the branch taken.
            c.state = State::JsUnknown;
            return;
          } else {
            // The '/' was a division, and an operand must follow it, so another '/' would start a
            // regular expression.
            c.jsCtx = JsCtx::Regexp;
          }
        } else if (isJsIdentChar(ch)) {
          size_t end = k;
          while (end < s.size() && isJsIdentChar(s[end])) ++end;
          // The whole word decides: after "return" a '/' starts a regular expression, after a name
          // or number it divides.
          c.jsCtx = precedesExpression(s.substr(k, end - k)) ? JsCtx::Regexp : JsCtx::DivOp;
          k = end;
          continue;
        } else if (ch == ')' || ch == ']') {
          c.jsCtx = JsCtx::DivOp;
        } else if (ch == '{') {
          if (c.tmplBraces > 0) {
            // Braces are counted only inside "${", to find the one that closes it. In "`a${ {b:1}
            // }c`" the count goes 1, 2, 1, 0, and at 0 the lexer is back in the literal. A depth
            // of 255 is given up.
            ++c.tmplBraces;
            if (c.tmplBraces == 255) c.state = State::JsUnknown;
          }
          c.jsCtx = JsCtx::Regexp;
        } else if (ch == '}') {
          if (c.tmplBraces > 0) {
            --c.tmplBraces;
            if (c.tmplBraces == 0) c.state = State::JsTmpl;
          }
          c.jsCtx = JsCtx::Regexp;
        } else if (!ascii::isHtmlSpace(ch) && lineTerminator(s, k) == 0) {
          // The remaining characters are taken as operators or opening brackets, after which an
          // operand is expected.
          c.jsCtx = JsCtx::Regexp;
        }
        break;
      case State::JsDqStr:
      case State::JsSqStr:
        if (ch == '\\') {
          ++k;
        } else if (ch == (c.state == State::JsDqStr ? '"' : '\'')) {
          c.state = State::Js;
          c.jsCtx = JsCtx::DivOp;
        }
        break;
      case State::JsTmpl:
        if (ch == '\\') {
          ++k;
        } else if (ch == '`') {
          c.state = State::Js;
          c.jsCtx = JsCtx::DivOp;
        } else if (ch == '$' && k + 1 < s.size() && s[k + 1] == '{') {
          c.state = State::Js;
          c.jsCtx = JsCtx::Regexp;
          c.tmplBraces = 1;
          ++k;
        }
        break;
      case State::JsRegexp:
        if (ch == '\\') {
          ++k;
        } else if (ch == '[') {
          // Within square brackets a '/' does not end the expression, as in "/[/]/".
          c.regexClass = true;
        } else if (ch == ']') {
          c.regexClass = false;
        } else if (ch == '/' && !c.regexClass) {
          c.state = State::Js;
          c.jsCtx = JsCtx::DivOp;
        }
        break;
      case State::JsLineCmt:
        if (size_t n = lineTerminator(s, k); n > 0) {
          c.state = State::Js;
          k += n;
          // k already stands after the terminator, which may be three bytes long, so the increment
          // below is skipped.
          continue;
        }
        break;
      case State::JsBlockCmt:
        if (ch == '*' && k + 1 < s.size() && s[k + 1] == '/') {
          c.state = State::Js;
          ++k;
        }
        break;
      default:  // JsUnknown
        return;
    }
    ++k;
  }
}

void lexUrl(Context& c, std::string_view s) {
  for (char ch : s) {
    // The query part is final: later characters do not lead back to the path. In "/a?b=" the first
    // '/' sets PreQuery and the '?' QueryOrFrag. Leading white space leaves the part at None, so
    // the URL still counts as not begun.
    if (ch == '?' || ch == '#') {
      c.urlPart = UrlPart::QueryOrFrag;
    } else if (c.urlPart == UrlPart::None && !ascii::isHtmlSpace(ch)) {
      c.urlPart = UrlPart::PreQuery;
    }
  }
}

void lexCss(Context& c, std::string_view s) {
  for (size_t k = 0; k < s.size(); ++k) {
    char ch = s[k];
    switch (c.state) {
      case State::Css:
        if (ch == '"') {
          c.state = State::CssDqStr;
        } else if (ch == '\'') {
          c.state = State::CssSqStr;
        } else if (ch == '/' && k + 1 < s.size() && s[k + 1] == '*') {
          c.state = State::CssBlockCmt;
          ++k;
        } else if (ch == '(' && k >= 3 && startsWithNoCase(s, k - 3, "url") &&
                   (k == 3 ||
                    !(ascii::isAlpha(s[k - 4]) || ascii::isDigit(s[k - 4]) || s[k - 4] == '-'))) {
          // At "url(" the character before is checked as well, so "curl(" and "my-url(" stay
          // ordinary functions. White space after the bracket is skipped to see whether the URL is
          // quoted, since that decides which character closes it.
          size_t j = k + 1;
          while (j < s.size() && ascii::isHtmlSpace(s[j])) ++j;
          c.urlPart = UrlPart::None;
          if (j < s.size() && s[j] == '"') {
            c.state = State::CssDqUrl;
            k = j;
          } else if (j < s.size() && s[j] == '\'') {
            c.state = State::CssSqUrl;
            k = j;
          } else {
            c.state = State::CssUrl;
            // One before the URL's first character, because the loop's increment moves onto it.
            k = j - 1;
          }
        }
        break;
      case State::CssDqStr:
      case State::CssSqStr:
        if (ch == '\\') {
          // An escaped character is skipped, so that a quote after a backslash does not end the
          // string. A bare newline does end it, as CSS has it for an unclosed string.
          ++k;
        } else if (ch == (c.state == State::CssDqStr ? '"' : '\'') || ch == '\n') {
          c.state = State::Css;
        }
        break;
      case State::CssUrl:
      case State::CssDqUrl:
      case State::CssSqUrl: {
        char close = c.state == State::CssUrl ? ')' : c.state == State::CssDqUrl ? '"' : '\'';
        if (ch == '\\') {
          ++k;
        } else if (ch == close) {
          c.state = State::Css;
          c.urlPart = UrlPart::None;
        } else {
          lexUrl(c, s.substr(k, 1));
        }
        break;
      }
      case State::CssBlockCmt:
        if (ch == '*' && k + 1 < s.size() && s[k + 1] == '/') {
          c.state = State::Css;
          ++k;
        }
        break;
      default:
        return;
    }
  }
}

// The state of an attribute value's first character.
Context valueStart(Context c, Delim delim) {
  // Everything the lexers remember is reset, so nothing from an earlier value of the same tag
  // leaks into this one. Regexp is the start because a '/' at the beginning of a script cannot
  // divide.
  c.delim = delim;
  c.urlPart = UrlPart::None;
  c.jsCtx = JsCtx::Regexp;
  c.tmplBraces = 0;
  c.regexClass = false;
  switch (c.attr) {
    case Attr::Script:
      c.state = State::Js;
      break;
    case Attr::Style:
      c.state = State::Css;
      break;
    case Attr::Url:
      c.state = State::Url;
      break;
    case Attr::Srcset:
      c.state = State::Srcset;
      break;
    default:
      c.state = State::AttrValue;
      break;
  }
  return c;
}

// Back between attributes after a value ended.
Context valueEnd(Context c) {
  // element and endTag are kept on purpose: tagEnd() needs them when the '>' comes.
  c.state = State::Tag;
  c.delim = Delim::None;
  c.attr = Attr::None;
  c.urlPart = UrlPart::None;
  c.jsCtx = JsCtx::Regexp;
  c.tmplBraces = 0;
  c.regexClass = false;
  return c;
}

// The content of the element whose start tag just closed.
Context tagEnd(const Context& c) {
  Context next;
  // An end tag leads back to the default context, with no element, whatever name it had.
  if (c.endTag) return next;
  next.element = c.element;
  switch (c.element) {
    case Element::Script:
      next.state = State::Js;
      break;
    case Element::Style:
      next.state = State::Css;
      break;
    case Element::ScriptData:
    case Element::Textarea:
    case Element::Title:
      // Script data, textarea and title get no lexer; only their own end tag ends them.
      next.state = State::RcData;
      break;
    case Element::None:
      break;
  }
  return next;
}

bool isUrlState(State s) {
  return s == State::Url || s == State::CssUrl || s == State::CssDqUrl || s == State::CssSqUrl;
}

// An unquoted value that an action starts: it is the action's value whatever the attribute,
// so the attribute is forgotten, and a branch that starts the value with literal text, which
// keeps it, cannot join one that starts it with an action.
Context actionValueStart(Context c) {
  // The order matters: valueStart() picks the state from attr, so href still gives Url although
  // the attribute is cleared afterwards.
  c = valueStart(c, Delim::Unquoted);
  c.attr = Attr::None;
  return c;
}

// At most this much of a template's text is quoted in an error text.
constexpr size_t kQuotedExcerpt = 32;

// The start of s, up to the end of its tag, as a quoted literal.
std::string quotedExcerpt(std::string_view s) {
  size_t gt = s.find('>');
  std::string out;
  appendQuoted(s.substr(0, std::min(gt == npos ? s.size() : gt + 1, kQuotedExcerpt)), out);
  return out;
}

// One run of advance() over a text: the context moves over it while the text is copied, with
// its rewrites, into out_. One method per state reads from k_ on.
class Walk {
 public:
  Walk(Context c, std::string_view s) : c_(c), s_(s) { out_.reserve(s.size()); }

  // text is replaced only after the loop, because s_ looks into it while the walk goes on. On an
  // error it therefore keeps its old content.
  std::expected<Context, std::string> run(std::string& text) {
    while (k_ < s_.size()) {
      if (auto stepped = step(); !stepped) return std::unexpected(std::move(stepped.error()));
    }
    text = std::move(out_);
    return c_;
  }

 private:
  // A step either moves k_ forward or changes to a state that will, which is what lets run() end.
  // Several steps consume nothing and leave the character to the next state.
  std::expected<void, std::string> step() {
    switch (c_.state) {
      case State::Text:
        htmlText();
        return {};
      case State::RcData:
      case State::Js:
      case State::JsDqStr:
      case State::JsSqStr:
      case State::JsTmpl:
      case State::JsRegexp:
      case State::JsLineCmt:
      case State::JsBlockCmt:
      case State::JsUnknown:
      case State::Css:
      case State::CssDqStr:
      case State::CssSqStr:
      case State::CssUrl:
      case State::CssDqUrl:
      case State::CssSqUrl:
      case State::CssBlockCmt:
      case State::AttrValue:
      case State::Url:
      case State::Srcset:
        content();
        return {};
      case State::TagName:
        tagName();
        return {};
      case State::Tag:
        return tag();
      case State::AttrName:
        c_.state = State::AfterName;  // the name ended at this text's first character
        return {};
      case State::AfterName:
        return afterName();
      case State::BeforeValue:
        beforeValue();
        return {};
      case State::HtmlComment:
        htmlComment();
        return {};
    }
    return {};
  }

  void htmlText() {
    size_t lt = s_.find('<', k_);
    if (lt == npos) {
      out_.append(s_.substr(k_));
      k_ = s_.size();
      return;
    }
    out_.append(s_.substr(k_, lt - k_));
    std::string_view rest = s_.substr(lt);
    if (rest.size() > 1 && ascii::isAlpha(rest[1])) {
      c_.state = State::TagName;
      c_.endTag = false;
      out_ += '<';
      k_ = lt + 1;
    } else if (rest.size() > 2 && rest[1] == '/' && ascii::isAlpha(rest[2])) {
      c_.state = State::TagName;
      c_.endTag = true;
      out_ += "</";
      k_ = lt + 2;
    } else if (rest.starts_with("<!--")) {
      c_.state = State::HtmlComment;
      k_ = lt + 4;
    } else if (rest == "<" || rest == "</" || rest == "<!" || rest == "<!-") {
      // The value that follows could complete it into markup.
      out_ += "&lt;";
      // A following value "b" would otherwise turn "<" into the tag "<b". A text ending in "<!-"
      // is written as "&lt;!-".
      out_.append(rest.substr(1));
      k_ = s_.size();
    } else {
      // Not a tag, an end tag or a comment ("a < b", "<![CDATA[", "<?x"): text, so that no
      // parser reads it as markup; a doctype stays.
      out_ += startsWithNoCase(s_, lt, "<!doctype") ? "<" : "&lt;";
      k_ = lt + 1;
    }
  }

  // The content of an element or an attribute value: up to its end, read by its lexer.
  void content() {
    size_t end = npos;
    size_t resume = npos;
    if (c_.delim == Delim::None) {
      std::string_view name = endTagName(c_.element);
      // The element's end is sought before its content is lexed, because a browser closes a script
      // at "</script" even inside a JavaScript string.
      end = findEndTag(s_, k_, name);
      if (end != npos) resume = end + 2 + name.size();
    } else if (c_.delim == Delim::Unquoted) {
      end = s_.find_first_of(" \t\n\f\r>", k_);
      // The white space or '>' is not part of the value and is left for tag(); a closing quote, by
      // contrast, is consumed.
      resume = end;
    } else {
      end = s_.find(c_.delim == Delim::Double ? '"' : '\'', k_);
      if (end != npos) resume = end + 1;
    }
    std::string_view segment = s_.substr(k_, end == npos ? npos : end - k_);
    std::string decoded;
    // HTML decodes references in attribute values but not in script or style elements, so only
    // values are decoded for the lexers. decoded is declared outside this block because segment
    // then points into it. The output is still copied from s_.
    if (c_.delim != Delim::None && segment.find('&') != npos) {
      decoded = decodeEntities(segment);
      segment = decoded;
    }
    switch (traitsOf(c_.state).lexer) {
      case ContentLexer::Js:
        lexJs(c_, segment);
        break;
      case ContentLexer::Css:
        lexCss(c_, segment);
        break;
      case ContentLexer::Url:
        lexUrl(c_, segment);
        break;
      case ContentLexer::None:
        break;
    }
    if (end == npos) {
      out_.append(s_.substr(k_));
      k_ = s_.size();
      return;
    }
    out_.append(s_.substr(k_, resume - k_));
    if (c_.delim == Delim::None) {
      // Only "</name" has been consumed, so the walk goes on inside an end tag, and tag() reads up
      // to its '>'.
      c_ = Context{};
      c_.state = State::Tag;
      c_.endTag = true;
    } else {
      // The type can be judged only if its value began in this text; otherwise the element stays
      // as it was. "text/template" makes the element ScriptData, whose content tagEnd() then
      // treats as plain text instead of JavaScript.
      if (c_.attr == Attr::ScriptType && typeValueStart_ != npos) {
        c_.element = isJsType(decodeEntities(s_.substr(typeValueStart_, end - typeValueStart_)))
                         ? Element::Script
                         : Element::ScriptData;
      }
      c_ = valueEnd(c_);
    }
    k_ = resume;
  }

  void tagName() {
    size_t end = k_;
    while (end < s_.size() && !ascii::isHtmlSpace(s_[end]) && s_[end] != '/' && s_[end] != '>') {
      ++end;
    }
    // The name is empty when a text continues right after a tag name that ended the previous one;
    // the element found then must be kept. At the end of the text the state stays TagName, so that
    // advance() can notice a name being continued.
    if (!c_.endTag && end > k_) c_.element = elementOf(s_.substr(k_, end - k_));
    out_.append(s_.substr(k_, end - k_));
    k_ = end;
    if (k_ < s_.size()) c_.state = State::Tag;
  }

  // Between attributes: white space, the tag's end, or the next attribute's name.
  std::expected<void, std::string> tag() {
    char ch = s_[k_];
    if (ch == '>') {
      c_ = tagEnd(c_);
      out_ += '>';
      ++k_;
      return {};
    }
    // '/' is passed over like white space, so "<script/>" still opens a script, as it does in
    // HTML.
    if (ascii::isHtmlSpace(ch) || ch == '/') {
      out_ += ch;
      ++k_;
      if (ch == '/') slashEnd_ = k_;
      return {};
    }
    if (ch == '=' && !afterSlash()) {
      // '=' where a name belongs: HTML would read '="v"' itself as the attribute's name.
      return std::unexpected("expected space, attr name, or end of tag, but got " +
                             quotedExcerpt(s_.substr(k_)));
    }
    size_t end = k_;
    while (end < s_.size() && !ascii::isHtmlSpace(s_[end]) && s_[end] != '=' && s_[end] != '>' &&
           s_[end] != '/') {
      ++end;
    }
    // After a '/' the name can be empty: attrOf() then gives None, and k_ stays on the '=' for
    // afterName() to read.
    c_.attr = attrOf(s_.substr(k_, end - k_), c_.element);
    // AttrName means that the text ended with the name, which might still be continued; with a
    // character after it, the name is known to be complete.
    c_.state = end < s_.size() ? State::AfterName : State::AttrName;
    out_.append(s_.substr(k_, end - k_));
    k_ = end;
    return {};
  }

  // Whether a '/' between attributes comes before k_ with only white space between: "<p/=v>"
  // gives a value to the name "/", which is taken as an attribute without a name of its own.
  bool afterSlash() const {
    return slashEnd_ != npos && s_.find_first_not_of(" \t\n\f\r", slashEnd_) == k_;
  }

  std::expected<void, std::string> afterName() {
    char ch = s_[k_];
    if (ascii::isHtmlSpace(ch)) {
      out_ += ch;
      ++k_;
    } else if (ch == '=') {
      if (c_.attr == Attr::Unknown) {
        return std::unexpected(
            std::string("an attribute value follows branches that end on different attributes"));
      }
      c_.state = State::BeforeValue;
      out_ += ch;
      ++k_;
    } else {
      // The attribute has no value. The character is not consumed, since it may be the tag's end
      // or the start of the next name, which tag() tells apart.
      c_.attr = Attr::None;
      c_.state = State::Tag;
    }
    return {};
  }

  void beforeValue() {
    char ch = s_[k_];
    if (ascii::isHtmlSpace(ch)) {
      out_ += ch;
      ++k_;
    } else if (ch == '"' || ch == '\'') {
      c_ = valueStart(c_, ch == '"' ? Delim::Double : Delim::Single);
      out_ += ch;
      ++k_;
      typeValueStart_ = k_;
    } else if (ch == '>') {
      // An empty value, as in "<a href=>". The '>' is left for tag(), which closes the tag.
      c_ = valueEnd(c_);
    } else {
      c_ = valueStart(c_, Delim::Unquoted);
      typeValueStart_ = k_;
    }
  }

  void htmlComment() {
    size_t end = s_.find("-->", k_);
    if (end == npos) {
      // Nothing is written to out_ in either branch, which is how comments vanish. An unclosed one
      // swallows the rest of this text, and the state carries over to the next.
      k_ = s_.size();
    } else {
      c_.state = State::Text;
      k_ = end + 3;
    }
  }

  Context c_;
  std::string_view s_;
  size_t k_ = 0;
  std::string out_;
  size_t typeValueStart_ = npos;  // where a script's type value began in this text
  size_t slashEnd_ = npos;        // just after the last '/' read between attributes
};

}  // namespace

std::string_view describe(const Context& c) {
  return traitsOf(c.state).description;
}

std::expected<Context, std::string> advance(Context c, std::string& text) {
  const std::string_view s = text;
  // A tag or attribute name cut by an action or branch cannot be classified.
  if ((c.state == State::TagName || c.state == State::AttrName) && !s.empty() &&
      !ascii::isHtmlSpace(s[0]) && s[0] != '/' && s[0] != '>' && s[0] != '=') {
    // For example, text "ipt>" after "<scr" and an action: the name was classified from its first
    // piece alone, so continuing it would leave the wrong element or attribute in the context.
    return std::unexpected(
        std::string(c.state == State::TagName ? "a tag name" : "an attribute name") +
        " is split by an action");
  }
  return Walk(c, s).run(text);
}

Context beforeAction(Context c) {
  if (c.state == State::BeforeValue) return actionValueStart(c);
  return c;
}

Context afterAction(Context c) {
  switch (c.state) {
    case State::Tag:
    case State::AfterName:
      // The action wrote an attribute name.
      c.state = State::AttrName;
      c.attr = Attr::None;
      break;
    case State::Js:
      // The value just written is an operand, so a '/' after it divides.
      c.jsCtx = JsCtx::DivOp;
      break;
    case State::Url:
    case State::CssUrl:
    case State::CssDqUrl:
    case State::CssSqUrl:
      // The URL has begun with the value, so the next one is no longer at its start, where a
      // scheme could stand.
      if (c.urlPart == UrlPart::None) c.urlPart = UrlPart::PreQuery;
      break;
    default:
      break;
  }
  return c;
}

// Expects lower case and refuses everything but a-z and 0-9, so "data-x" and "Title" fail. Names
// whose value would be a script, style or URL, such as "onclick" or "href", are refused by the
// last test.
bool isPlainAttrName(std::string_view lowered) {
  if (lowered.empty()) return false;
  for (char ch : lowered) {
    if (!ascii::isDigit(ch) && !(ch >= 'a' && ch <= 'z')) return false;
  }
  return attrOf(lowered, Element::None) == Attr::None;
}

namespace {

// Between attributes, after a complete name and right after '=' are where a name or a value
// may still start: each is taken as the state it can grow into.
Context nudge(Context c) {
  // With "<input {{if .X}}checked{{end}}>" one branch ends in AttrName and the empty one in Tag;
  // the nudge brings both to AttrName, and they can be joined.
  switch (c.state) {
    case State::TagName:
    case State::Tag:
      c.state = State::AttrName;
      c.attr = Attr::None;
      return c;
    case State::AfterName:
      // The name stays that of its attribute: a value may still follow it.
      c.state = State::AttrName;
      return c;
    case State::BeforeValue:
      return actionValueStart(c);
    default:
      return c;
  }
}

std::optional<Context> joinOnce(const Context& a, const Context& b) {
  // Each attempt copies b's value of one field into a: if the two are then equal, that field was
  // the only difference and may become Unknown. Branches ending in "/a" and "/a?x=" differ only in
  // urlPart. Two differences at once are not reconciled here.
  if (a == b) return a;
  Context x = a;
  x.urlPart = b.urlPart;
  if (x == b && isUrlState(a.state)) {
    x.urlPart = UrlPart::Unknown;
    return x;
  }
  x = a;
  x.jsCtx = b.jsCtx;
  if (x == b && a.state == State::Js) {
    x.jsCtx = JsCtx::Unknown;
    return x;
  }
  // One branch ended after an attribute's name, the other between attributes: a further
  // name means the same in both, a value would not.
  bool aEnded = a.state == State::AfterName || a.state == State::Tag;
  bool bEnded = b.state == State::AfterName || b.state == State::Tag;
  if (aEnded && bEnded) {
    x = a;
    x.state = b.state;
    x.attr = b.attr;
    if (x == b) {
      x.state = State::AfterName;
      // Unknown lets the tag go on to another name or its end, while afterName() refuses a '='
      // here, since it could not tell which attribute the value belongs to.
      x.attr = Attr::Unknown;
      return x;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Context> join(const Context& a, const Context& b) {
  // The contexts are first joined as they are, because a nudge gives up detail: between attributes
  // it would already assume a name. If neither context changes, a second attempt could only fail
  // again. An empty result means that the branches end in places that need different escaping.
  if (auto joined = joinOnce(a, b)) return joined;
  Context na = nudge(a);
  Context nb = nudge(b);
  if (na == a && nb == b) return std::nullopt;
  return joinOnce(na, nb);
}

}  // namespace html::detail
