// How a value inserted by an action is escaped, and the one place that decides it.
//
// The decision is made once at load time for every output action and stored in the action;
// rendering only applies it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "html/html_context.h"
#include "html/value.h"

namespace html::detail {

// What the value is made into for the language where it lands.
enum class EscapeStep : std::uint8_t {
  None,        // nothing written: a declaration, or an action inside a comment
  HtmlText,    // & < > " ' as entities, NUL as U+FFFD
  RcData,      // the same, inside title, textarea and raw-text scripts
  Plain,       // the printed value, left to the attribute quoting
  UrlStart,    // a whole URL: safe scheme or #ZgotmplZ, then normalised
  UrlPart,     // inside a URL before '?': percent-encodes what a URL cannot hold
  UrlQuery,    // after '?' or '#': a query component
  Srcset,      // a list of URLs with width or density descriptors
  JsValue,     // a JavaScript literal: "quoted text", a number, true/false, null
  JsString,    // inside '...' or "..."
  JsTemplate,  // inside `...`
  JsRegexp,    // inside /.../
  CssValue,    // plainly safe CSS or ZgotmplZ
  CssString,   // inside a CSS string: \3c style escapes
  AttrName,    // where an attribute name belongs: a plain attribute's name or ZgotmplZ
};

// The attribute quoting applied on top of the step.
enum class EscapeWrap : std::uint8_t { None, Quoted, Unquoted };

// A step and a wrap packed in one byte, so that an action stores its whole chain.
enum class Escaper : std::uint8_t {
  None = 0,
  HtmlText = static_cast<std::uint8_t>(EscapeStep::HtmlText),
};

constexpr Escaper makeEscaper(EscapeStep step, EscapeWrap wrap) {
  return static_cast<Escaper>(static_cast<std::uint8_t>(step) |
                              static_cast<std::uint8_t>(static_cast<std::uint8_t>(wrap) << 5));
}
constexpr EscapeStep stepOf(Escaper e) {
  return static_cast<EscapeStep>(static_cast<std::uint8_t>(e) & 31);
}
constexpr EscapeWrap wrapOf(Escaper e) {
  return static_cast<EscapeWrap>(static_cast<std::uint8_t>(e) >> 5);
}

// The escaper for an action whose output lands in context, or why no value can go there.
std::expected<Escaper, std::string> chooseEscaper(const Context& context);

// & < > " ' as entities, NUL as U+FFFD.
void appendHtmlEscaped(std::string_view text, std::string& out);

// Where JavaScript-escaped text lands, which decides the rules. Everywhere: \ as \\, U+2028
// and U+2029 as \u2028 and \u2029, other control characters, DEL and < > & = ` as \u00XX.
enum class JsIn : std::uint8_t {
  String,    // in '...' or "...": quotes as \u0027 \u0022, \n \r \t, / as \/, lower-case hex
  Template,  // in `...`: the same, and $ as \u0024
  Regexp,    // in /.../: the same, and . * + ? ^ $ [ ] ( ) { } | - after a backslash
  JsFunc,    // the js function's, for any quote: \' \" in place of \u0027 \u0022, / kept,
             // \n \r \t as \u00XX like other controls, upper-case hex
};
void appendJsEscaped(std::string_view s, JsIn in, std::string& out);

// Appends v escaped by escaper. Text marked as escaped for the very context it lands in is
// written as it is; nil writes nothing outside JavaScript.
void appendEscaped(Escaper escaper, const Value& v, std::string& out);

}  // namespace html::detail
