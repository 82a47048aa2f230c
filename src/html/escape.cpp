/*
 * Escapes template values for the exact place in an HTML page where they are printed.
 * chooseEscaper works from a Context: stepFor picks the inner escaping for the language at that
 * place, wrapFor the attribute quoting, and a place where no escaping would do gives an error
 * text. appendEscaped applies that pair to a value: appendStep escapes for the inner language,
 * then appendAttrEscaped for the attribute around it, while URLs usually get both in one pass.
 * Output is appended to out, and some values marked as already escaped skip the matching step.
 */
#include "html/escape.h"

#include <array>
#include <charconv>
#include <cmath>

#include "text/ascii.h"
#include "text/percent.h"

namespace html::detail {

namespace {

using State = Context::State;
using Delim = Context::Delim;
using UrlPart = Context::UrlPart;

// The leading '#' turns a rejected URL into a mere fragment of the current page.
constexpr std::string_view kUrlRejected = "#ZgotmplZ";
constexpr std::string_view kRejected = "ZgotmplZ";

// The values number the rows of kUrlStop, so their order and that table's go together.
enum class UrlSet : std::uint8_t { Url, Srcset, Query };

// Bytes a URL encoder stops at: what the set does not keep (quotes and parentheses are never
// kept, for the CSS and HTML around), and what the attribute quoting then has to escape.
constexpr std::array<bool, 256> urlStopTable(UrlSet set, EscapeWrap wrap) {
  std::array<bool, 256> t{};
  for (int ch = 0; ch < 256; ++ch) {
    char c = static_cast<char>(ch);
    bool keep = ascii::isAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    if (set != UrlSet::Query) {
      // A query component does not keep these: a value "a&b" must not start a second parameter.
      for (char r : std::string_view(":/?#[]@!$&*+,;=")) keep = keep || c == r;
      // A bare comma would begin the next srcset candidate.
      if (set == UrlSet::Srcset && c == ',') keep = false;
    }
    bool attr =
        (wrap != EscapeWrap::None && c == '&') || (wrap == EscapeWrap::Unquoted && c == '=');
    // '%' is in no set, so the encoder stops there and decides by the bytes that follow.
    t[static_cast<size_t>(ch)] = !keep || attr;
  }
  return t;
}
// Indexed by set * 3 + wrap: Srcset with Quoted is 1 * 3 + 1 = 4, the fifth entry. This relies on
// None, Quoted and Unquoted counting 0, 1, 2.
constexpr std::array<std::array<bool, 256>, 9> kUrlStop = {
    urlStopTable(UrlSet::Url, EscapeWrap::None),
    urlStopTable(UrlSet::Url, EscapeWrap::Quoted),
    urlStopTable(UrlSet::Url, EscapeWrap::Unquoted),
    urlStopTable(UrlSet::Srcset, EscapeWrap::None),
    urlStopTable(UrlSet::Srcset, EscapeWrap::Quoted),
    urlStopTable(UrlSet::Srcset, EscapeWrap::Unquoted),
    urlStopTable(UrlSet::Query, EscapeWrap::None),
    urlStopTable(UrlSet::Query, EscapeWrap::Quoted),
    urlStopTable(UrlSet::Query, EscapeWrap::Unquoted)};

// Percent-encodes what the set does not keep and escapes for the attribute in one pass; a
// valid %XX stays outside a query component.
void appendUrlEncoded(std::string_view s, UrlSet set, EscapeWrap wrap, std::string& out) {
  const auto& stop = kUrlStop[static_cast<size_t>(set) * 3 + static_cast<size_t>(wrap)];
  size_t k = 0;
  while (true) {
    size_t plain = k;
    while (k < s.size() && !stop[static_cast<unsigned char>(s[k])]) ++k;
    out.append(s.data() + plain, k - plain);
    if (k == s.size()) return;
    auto b = static_cast<unsigned char>(s[k]);
    // Outside a query the set keeps '&' and '=', so a stop at one comes from the attribute:
    // unquoted, "a&b=c" becomes "a&amp;b&#61;c".
    if (b == '&' && set != UrlSet::Query) {
      out += "&amp;";
    } else if (b == '=' && set != UrlSet::Query) {
      out += "&#61;";
    } else if (b == '%' && set != UrlSet::Query && k + 2 < s.size() &&
               ascii::isHexDigit(s[k + 1]) && ascii::isHexDigit(s[k + 2])) {
      // Writes just the '%' of "%41"; its digits follow as plain bytes. In "%zz" the '%' itself is
      // encoded.
      out += '%';
    } else {
      percent::appendEncoded(out, b);
    }
    ++k;
  }
}

// http, https, mailto, or no scheme before the first '/', '?' or '#'.
bool hasSafeScheme(std::string_view url) {
  // A '/', '?' or '#' ahead of the colon means the colon belongs to a path, query or fragment:
  // "/a:b" passes, "javascript:x" does not. " http:" fails too, as the space counts as part of the
  // scheme.
  size_t colon = url.find_first_of(":/?#");
  if (colon == std::string_view::npos || url[colon] != ':') return true;
  std::string scheme;
  for (char ch : url.substr(0, colon)) scheme += ascii::toLower(ch);
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void appendUrl(std::string_view s, bool atStart, EscapeWrap wrap, std::string& out) {
  // A value further into a URL can no longer change its scheme, so it is encoded without this
  // check.
  if (atStart && !hasSafeScheme(s)) {
    out += kUrlRejected;
    return;
  }
  appendUrlEncoded(s, UrlSet::Url, wrap, out);
}

// Each "url descriptor" of a comma-separated list; a bad URL or descriptor rejects its item.
void appendSrcset(std::string_view s, std::string& out) {
  size_t begin = 0;
  while (true) {
    // Splits at each comma, even one meant as part of a URL: "a.png 1x, b.png 2x" gives "a.png 1x"
    // and " b.png 2x". With no comma left, the count npos takes the rest.
    size_t comma = s.find(',', begin);
    std::string_view item =
        s.substr(begin, comma == std::string_view::npos ? comma : comma - begin);
    size_t b = 0;
    while (b < item.size() && ascii::isHtmlSpace(item[b])) ++b;
    size_t urlEnd = b;
    while (urlEnd < item.size() && !ascii::isHtmlSpace(item[urlEnd])) ++urlEnd;
    std::string_view url = item.substr(b, urlEnd - b);
    std::string_view descriptor = item.substr(urlEnd);
    bool ok = hasSafeScheme(url);
    for (char ch : descriptor) {
      if (!(ascii::isHtmlSpace(ch) || ascii::isDigit(ch) || ch == '.' || ch == 'x' || ch == 'w' ||
            ch == 'h')) {
        ok = false;
      }
    }
    if (ok) {
      out.append(item.substr(0, b));
      // No attribute escaping yet: inside an attribute the whole list gets it afterwards from
      // appendAttrEscaped.
      appendUrlEncoded(url, UrlSet::Srcset, EscapeWrap::None, out);
      out.append(descriptor);
    } else {
      out += kUrlRejected;
    }
    if (comma == std::string_view::npos) return;
    out += ',';
    begin = comma + 1;
  }
}

}  // namespace

void appendJsEscaped(std::string_view s, JsIn in, std::string& out) {
  const bool func = in == JsIn::JsFunc;
  size_t plain = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[k]);
    std::string_view rep;
    char buf[7] = {'\\', 'u', '0', '0', 0, 0, 0};
    size_t skip = 1;
    switch (b) {
      case '\\':
        rep = "\\\\";
        break;
      case '\n':
        if (!func) rep = "\\n";
        break;
      case '\r':
        if (!func) rep = "\\r";
        break;
      case '\t':
        if (!func) rep = "\\t";
        break;
      case '/':
        if (func) continue;
        // In a regular expression a bare slash would end the literal.
        rep = "\\/";
        break;
      case '"':
        if (func) rep = "\\\"";
        break;
      case '\'':
        if (func) rep = "\\'";
        break;
      case '`':
      case '<':
      case '>':
      case '&':
      case '=':
      case 0x7f:
        break;
      case '$':
        if (in == JsIn::String || func) continue;
        if (in == JsIn::Regexp) rep = "\\$";
        break;
      case '.':
      case '*':
      case '+':
      case '?':
      case '^':
      case '[':
      case ']':
      case '(':
      case ')':
      case '{':
      case '}':
      case '|':
      case '-':
        // Special in a regular expression alone; there the byte gets a backslash, so "a.b" is
        // written "a\.b" and matches itself.
        if (in != JsIn::Regexp) continue;
        buf[0] = '\\';
        buf[1] = static_cast<char>(b);
        rep = std::string_view(buf, 2);
        break;
      case 0xE2:
        // U+2028 and U+2029 end a line in JavaScript.
        if (k + 2 < s.size() && s[k + 1] == '\x80' && (s[k + 2] == '\xA8' || s[k + 2] == '\xA9')) {
          rep = s[k + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          skip = 3;
          break;
        }
        continue;
      default:
        if (b >= 0x20) continue;
        break;
    }
    if (rep.empty()) {
      const auto letters = func ? ascii::HexCase::Upper : ascii::HexCase::Lower;
      buf[4] = ascii::hexDigit(b >> 4, letters);
      buf[5] = ascii::hexDigit(b, letters);
      rep = std::string_view(buf, 6);
    }
    out.append(s.data() + plain, k - plain);
    out += rep;
    // The loop adds one itself, so the three bytes of U+2028 need two more here.
    k += skip - 1;
    plain = k + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

namespace {

// A number as JSON writes it: plain digits from 1e-6 up to 1e21, exponent form outside that.
void appendJsonNumber(const Value& v, std::string& out) {
  // Integers are printed as such; going through a double would round some of those beyond 2^53.
  if (v.kind() == Value::Kind::Int) {
    appendPrinted(v, out);
    return;
  }
  double d = v.asFloat();
  double a = std::fabs(d);
  char buf[64];
  // Zero is below 1e-6 but belongs with the plain digits.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, r.ptr);
    size_t e = s.find('e');
    // Takes the digits, the 'e' and the sign. The loop below then skips leading zeros but keeps
    // the last digit, so 1.5e-07 is written as "1.5e-" and "7".
    out.append(s.substr(0, e + 2));
    // e-07 is written e-7.
    size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') ++digits;
    out.append(s.substr(digits));
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void appendJson(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "null";
      return;
    case Value::Kind::Bool:
      out += v.asBool() ? "true" : "false";
      return;
    case Value::Kind::Int:
    case Value::Kind::Float:
      // JSON has no form for NaN or infinity.
      if (v.kind() == Value::Kind::Float && !std::isfinite(v.asFloat())) {
        out += "null";
        return;
      }
      appendJsonNumber(v, out);
      return;
    case Value::Kind::String:
      out += '"';
      appendJsEscaped(v.text(), JsIn::String, out);
      out += '"';
      return;
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.asMap()) {
        if (!first) out += ',';
        first = false;
        out += '"';
        appendJsEscaped(key, JsIn::String, out);
        out += "\":\"";
        appendJsEscaped(value, JsIn::String, out);
        out += '"';
      }
      out += '}';
      return;
    }
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const Value& element : v.asList()) {
        if (!first) out += ',';
        first = false;
        // Recurses once per level of nested lists.
        appendJson(element, out);
      }
      out += ']';
      return;
    }
  }
}

// A value as a JavaScript literal. Names and numbers are set apart by a space on each side,
// so that they cannot run into a neighbouring token: "return{{1}}", "x-{{-1}}",
// "{{1}}.toString()".
void appendJsValue(const Value& v, std::string& out) {
  bool pad = v.kind() != Value::Kind::String && v.kind() != Value::Kind::Map &&
             v.kind() != Value::Kind::List;
  if (pad) out += ' ';
  appendJson(v, out);
  if (pad) out += ' ';
}

// Expects a lower-case name, as the comparison is exact. A name missing here, such as "url", makes
// isSafeCss refuse the whole value.
bool isCssFunctionAllowed(std::string_view name) {
  static constexpr std::array<std::string_view, 15> kNames = {
      "rgb", "rgba",      "hsl",        "hsla",       "calc",  "min",    "max", "clamp",
      "var", "translate", "translatex", "translatey", "scale", "rotate", "skew"};
  for (std::string_view k : kNames) {
    if (name == k) return true;
  }
  return false;
}

// A CSS value that stays one value: none of the characters that end a declaration, open a
// block, a string, a comment or an escape, no "--" (which could close an HTML comment) and no
// "expression" or "mozbinding" among its name characters. Parentheses only for harmless
// functions, and balanced.
bool isSafeCss(std::string_view s) {
  // Collects letters, digits and underscores and skips what lies between them, so "ex pression" is
  // still found.
  std::string names;
  int open = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    char ch = s[k];
    switch (ch) {
      case '\0':
      case '"':
      case '\'':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        return false;
      case '(': {
        // Walks back over the function name: "calc(" gives "calc". A bare parenthesis has an empty
        // name and is refused, even inside an allowed function.
        size_t b = k;
        while (b > 0 && (ascii::isAlnum(s[b - 1]) || s[b - 1] == '-' || s[b - 1] == '_')) --b;
        if (b == k || !isCssFunctionAllowed(ascii::lowered(s.substr(b, k - b)))) return false;
        ++open;
        break;
      }
      case ')':
        // Checked at each closing parenthesis, so ")(" fails although its counts match.
        if (--open < 0) return false;
        break;
      case '-':
        if (k > 0 && s[k - 1] == '-') return false;
        break;
      default:
        if (ascii::isAlnum(ch) || ch == '_') names += ascii::toLower(ch);
        break;
    }
  }
  return open == 0 && names.find("expression") == std::string::npos &&
         names.find("mozbinding") == std::string::npos;
}

// Writes CSS hex escapes, each ended by a space. Without it a following hex digit would join the
// escape: "(a" becomes "\28 a", whereas "\28a" names another character. Bytes from 0x80 up are
// copied as they are.
void appendCssEscaped(std::string_view s, std::string& out) {
  size_t plain = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    auto b = static_cast<unsigned char>(s[k]);
    switch (b) {
      case '"':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '+':
      case '/':
      case ':':
      case ';':
      case '<':
      case '>':
      case '\\':
      case '{':
      case '}':
      case 0x7f:
        break;
      default:
        if (b >= 0x20) continue;
        break;
    }
    out.append(s.data() + plain, k - plain);
    // An escape of zero does not stand for NUL in CSS, so U+FFFD is named outright.
    if (b == 0) {
      out += "\\fffd ";
    } else {
      out += '\\';
      // One digit is enough below 16: a line feed becomes "\a ".
      if (b >= 16) out += ascii::hexDigit(b >> 4);
      out += ascii::hexDigit(b);
      out += ' ';
    }
    plain = k + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

// Quoted values also escape what ends an unquoted one.
void appendAttrEscaped(std::string_view s, EscapeWrap wrap, std::string& out) {
  // Between quotes, white space and '=' end nothing, so the HTML escaping is enough.
  if (wrap == EscapeWrap::Quoted) {
    appendHtmlEscaped(s, out);
    return;
  }
  size_t plain = 0;
  for (size_t k = 0; k < s.size(); ++k) {
    std::string_view rep;
    switch (s[k]) {
      case ' ':
        rep = "&#32;";
        break;
      case '\t':
        rep = "&#9;";
        break;
      case '\n':
        rep = "&#10;";
        break;
      case '\f':
        rep = "&#12;";
        break;
      case '\r':
        rep = "&#13;";
        break;
      case '=':
        rep = "&#61;";
        break;
      case '`':
        rep = "&#96;";
        break;
      case '&':
      case '<':
      case '>':
      case '"':
      case '\'':
      case '\0':
        // These bytes go through appendHtmlEscaped one at a time, so their replacements are
        // defined in one place. The pending run is written first to keep the order.
        out.append(s.data() + plain, k - plain);
        appendHtmlEscaped(s.substr(k, 1), out);
        plain = k + 1;
        continue;
      default:
        continue;
    }
    out.append(s.data() + plain, k - plain);
    out += rep;
    plain = k + 1;
  }
  out.append(s.data() + plain, s.size() - plain);
}

// The value as text for the steps that work on text: nil is empty.
std::string_view textOf(const Value& v, std::string& scratch) {
  // The view may point into v or into scratch, so both have to outlive it, and the next call with
  // the same scratch may overwrite it.
  switch (v.kind()) {
    case Value::Kind::Nil:
      return {};
    case Value::Kind::String:
      return v.text();
    default:
      scratch.clear();
      appendPrinted(v, scratch);
      return scratch;
  }
}

// Does the inner escaping alone; the attribute around the value is the caller's concern. printed
// is the storage textOf needs for values that are neither nil nor strings.
void appendStep(EscapeStep step, const Value& v, std::string& out) {
  std::string printed;
  switch (step) {
    case EscapeStep::None:
      return;
    case EscapeStep::HtmlText:
    case EscapeStep::RcData:
      if (v.isSafeHtml()) {
        out += v.text();
      } else {
        appendHtmlEscaped(textOf(v, printed), out);
      }
      return;
    case EscapeStep::Plain:
      // An ordinary attribute value needs no inner escaping; appendAttrEscaped does the work
      // afterwards.
      out += textOf(v, printed);
      return;
    case EscapeStep::UrlStart:
    case EscapeStep::UrlPart:
      appendUrl(textOf(v, printed), step == EscapeStep::UrlStart, EscapeWrap::None, out);
      return;
    case EscapeStep::UrlQuery:
      // Encoding twice would turn "%20" into "%2520", since a query component does not keep '%'.
      if (v.escaped() == Escaped::UrlQuery) {
        out += v.text();
      } else {
        appendUrlEncoded(textOf(v, printed), UrlSet::Query, EscapeWrap::None, out);
      }
      return;
    case EscapeStep::Srcset:
      appendSrcset(textOf(v, printed), out);
      return;
    case EscapeStep::JsValue:
      // Takes the value, not its text, because the kind decides between a quoted string, a number,
      // an array and an object.
      appendJsValue(v, out);
      return;
    case EscapeStep::JsString:
      // A second pass would double the backslashes, and an escaped line feed would read as a
      // backslash and an n.
      if (v.escaped() == Escaped::Js) {
        out += v.text();
      } else {
        appendJsEscaped(textOf(v, printed), JsIn::String, out);
      }
      return;
    case EscapeStep::JsTemplate:
      appendJsEscaped(textOf(v, printed), JsIn::Template, out);
      return;
    case EscapeStep::JsRegexp: {
      std::string_view t = textOf(v, printed);
      // An empty pattern would make "//", a comment.
      if (t.empty()) {
        out += "(?:)";
      } else {
        appendJsEscaped(t, JsIn::Regexp, out);
      }
      return;
    }
    case EscapeStep::CssValue: {
      std::string_view t = textOf(v, printed);
      // All or nothing: an unfit value is replaced whole, not repaired.
      out += isSafeCss(t) ? t : kRejected;
      return;
    }
    case EscapeStep::CssString:
      appendCssEscaped(textOf(v, printed), out);
      return;
    case EscapeStep::AttrName: {
      // An empty name would let the next value attach to the attribute before it.
      std::string name = ascii::lowered(textOf(v, printed));
      // The lower-case form is both the one checked and the one written.
      out += isPlainAttrName(name) ? std::string_view(name) : kRejected;
      return;
    }
  }
}

// Any delimiter but None and Unquoted counts as quoted; appendHtmlEscaped replaces both kinds of
// quote, so it need not know which one is around the value.
EscapeWrap wrapFor(Delim d) {
  switch (d) {
    case Delim::None:
      return EscapeWrap::None;
    case Delim::Unquoted:
      return EscapeWrap::Unquoted;
    default:
      return EscapeWrap::Quoted;
  }
}

// The part of the URL reached so far decides. At the start the value may bring its own scheme, so
// that is checked; before the query '&' is kept; in a query or fragment it is encoded.
std::expected<EscapeStep, std::string> urlStep(const Context& c) {
  switch (c.urlPart) {
    case UrlPart::None:
      return EscapeStep::UrlStart;
    case UrlPart::PreQuery:
      return EscapeStep::UrlPart;
    case UrlPart::QueryOrFrag:
      return EscapeStep::UrlQuery;
    case UrlPart::Unknown:
      // Branches that end in different parts leave no encoding that is right for both.
      break;
  }
  return std::unexpected(
      std::string("action in a URL whose part (path or query) depends on a branch"));
}

std::expected<EscapeStep, std::string> stepFor(const Context& c) {
  switch (c.state) {
    case State::Text:
      return EscapeStep::HtmlText;
    case State::RcData:
      return EscapeStep::RcData;
    // A value inside a comment is dropped.
    case State::HtmlComment:
    case State::JsLineCmt:
    case State::JsBlockCmt:
    case State::CssBlockCmt:
      return EscapeStep::None;
    case State::TagName:
      return std::unexpected(std::string("action inside a tag name"));
    case State::AttrName:
      return std::unexpected(std::string("action inside an attribute name"));
    // Between attributes, a value is taken as the name of an attribute.
    case State::Tag:
    case State::AfterName:
      return EscapeStep::AttrName;
    case State::BeforeValue:
      return std::unexpected(std::string("action inside a tag where an attribute name belongs"));
    case State::AttrValue:
      return EscapeStep::Plain;
    // The CSS cases need no CSS escaping on top: quotes and parentheses come out percent-encoded
    // and cannot end the url() around them.
    case State::Url:
    case State::CssUrl:
    case State::CssDqUrl:
    case State::CssSqUrl:
      return urlStep(c);
    case State::Srcset:
      return EscapeStep::Srcset;
    case State::Js:
      return EscapeStep::JsValue;
    case State::JsDqStr:
    case State::JsSqStr:
      return EscapeStep::JsString;
    case State::JsTmpl:
      return EscapeStep::JsTemplate;
    case State::JsRegexp:
      return EscapeStep::JsRegexp;
    case State::JsUnknown:
      return std::unexpected(std::string(
          "action in JavaScript the escaper cannot follow (a nested template literal)"));
    case State::Css:
      return EscapeStep::CssValue;
    case State::CssDqStr:
    case State::CssSqStr:
      return EscapeStep::CssString;
  }
  return std::unexpected(std::string("action in an unknown context"));
}

}  // namespace

std::expected<Escaper, std::string> chooseEscaper(const Context& context) {
  auto step = stepFor(context);
  if (!step) return std::unexpected(std::move(step.error()));
  // A dropped value needs no quoting, so the delimiter is ignored here.
  if (*step == EscapeStep::None) return Escaper::None;
  return makeEscaper(*step, wrapFor(context.delim));
}

void appendHtmlEscaped(std::string_view text, std::string& out) {
  static constexpr auto kSpecial = [] {
    std::array<bool, 256> t{};
    // The length 6 is given because the text ends in a NUL, which a length measured up to the
    // terminator would leave out.
    for (char c : std::string_view("&<>\"'\0", 6)) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  size_t k = 0;
  while (true) {
    size_t plain = k;
    while (k < text.size() && !kSpecial[static_cast<unsigned char>(text[k])]) ++k;
    out.append(text.data() + plain, k - plain);
    if (k == text.size()) return;
    switch (text[k]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // A NUL byte is replaced by U+FFFD, written here in UTF-8.
        out += "\xEF\xBF\xBD";
        break;
    }
    ++k;
  }
}

namespace {

// The text html was given, back from what it wrote: its output holds '&' only in the five
// entities it writes.
std::string htmlUnescaped(std::string_view s) {
  // One pass from the left that does not reread what it wrote: "&amp;lt;" gives "&lt;", not "<". A
  // NUL that had become U+FFFD stays so.
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&#34;", '"'}, {"&#39;", '\''}}};
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size();) {
    bool found = false;
    if (s[k] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (s.substr(k, entity.size()) == entity) {
          out += ch;
          k += entity.size();
          found = true;
          break;
        }
      }
    }
    if (!found) out += s[k++];
  }
  return out;
}

void appendEscapedUnmarked(Escaper escaper, const Value& v, std::string& out) {
  EscapeStep step = stepOf(escaper);
  EscapeWrap wrap = wrapOf(escaper);
  if (wrap == EscapeWrap::None) {
    appendStep(step, v, out);
    return;
  }
  // URLs are escaped for the attribute in the same pass: captcha images are large.
  if (step == EscapeStep::UrlStart || step == EscapeStep::UrlPart ||
      (step == EscapeStep::UrlQuery && v.escaped() != Escaped::UrlQuery)) {
    std::string printed;
    std::string_view t = textOf(v, printed);
    if (step == EscapeStep::UrlQuery) {
      appendUrlEncoded(t, UrlSet::Query, wrap, out);
    } else {
      appendUrl(t, step == EscapeStep::UrlStart, wrap, out);
    }
    return;
  }
  thread_local std::string scratch;
  scratch.clear();
  appendStep(step, v, scratch);
  appendAttrEscaped(scratch, wrap, out);
}

}  // namespace

void appendEscaped(Escaper escaper, const Value& v, std::string& out) {
  EscapeWrap wrap = wrapOf(escaper);
  // An action that ends in html inside a quoted attribute: the attribute's own escaping takes
  // html's place, so the text is escaped once, for the attribute and what lies within it.
  if (v.escaped() == Escaped::Html && wrap == EscapeWrap::Quoted) {
    // "a<b" arrives as "a&lt;b"; escaping that again would give "a&amp;lt;b" and show the entity
    // to the reader.
    appendEscapedUnmarked(escaper, Value::owned(htmlUnescaped(v.text())), out);
    return;
  }
  appendEscapedUnmarked(escaper, v, out);
}

}  // namespace html::detail
