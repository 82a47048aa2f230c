// Where in an HTML page a position of a template lands, and how literal template text moves
// it: a small HTML tokenizer with just enough of JavaScript, CSS and URLs to place an action.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace html::detail {

struct Context {
  enum class State : std::uint8_t {
    Text,
    RcData,   // title, textarea, a script that is not JavaScript
    TagName,  // <name or </name
    Tag,      // between attributes
    AttrName,
    AfterName,    // an attribute name ended; '=' may follow
    BeforeValue,  // after '='
    AttrValue,    // a value that is plain text
    HtmlComment,
    Js,
    JsDqStr,
    JsSqStr,
    JsTmpl,
    JsRegexp,
    JsLineCmt,
    JsBlockCmt,
    JsUnknown,  // JavaScript this lexer cannot follow; no action may land in it
    Css,
    CssDqStr,
    CssSqStr,
    CssUrl,
    CssDqUrl,
    CssSqUrl,
    CssBlockCmt,
    Url,
    Srcset,  // the last: kStateTraits counts the states by it
  };
  enum class Delim : std::uint8_t { None, Double, Single, Unquoted };
  enum class Element : std::uint8_t { None, Script, ScriptData, Style, Textarea, Title };
  // None: an attribute whose value is plain text. Unknown: after branches of which one ended
  // an attribute name and another did not, so no value may follow.
  enum class Attr : std::uint8_t { None, Script, Style, Url, Srcset, ScriptType, Unknown };
  // Unknown: branches joined with different parts; no action may land there.
  enum class UrlPart : std::uint8_t { None, PreQuery, QueryOrFrag, Unknown };
  // What a '/' starts; Unknown after branches that disagree, where a '/' is refused.
  enum class JsCtx : std::uint8_t { Regexp, DivOp, Unknown };

  State state = State::Text;
  Delim delim = Delim::None;
  Element element = Element::None;
  Attr attr = Attr::None;
  UrlPart urlPart = UrlPart::None;
  JsCtx jsCtx = JsCtx::Regexp;
  bool endTag = false;
  bool regexClass = false;      // inside [...] of a regular expression
  std::uint8_t tmplBraces = 0;  // open braces of a template literal's ${...}; 0: none

  bool operator==(const Context&) const = default;
};

// The lexer that reads a state's text inside an element's content or an attribute's value,
// once advance() has found where that content ends.
enum class ContentLexer : std::uint8_t {
  None,  // only its end is looked for: raw text, a plain value, a srcset; and the markup states
  Js,
  Css,  // CSS, the strings and comments in it and the URL of a url(...)
  Url,
};

struct StateTraits {
  Context::State state;
  ContentLexer lexer;
  std::string_view description;  // for error texts
};

// One row per state, found by the state's value: the check below fails the build when the
// enum is reordered, or grows, without this table.
inline constexpr std::array<StateTraits, 26> kStateTraits{{
    {Context::State::Text, ContentLexer::None, "HTML text"},
    {Context::State::RcData, ContentLexer::None, "raw text"},
    {Context::State::TagName, ContentLexer::None, "a tag name"},
    {Context::State::Tag, ContentLexer::None, "a tag"},
    {Context::State::AttrName, ContentLexer::None, "an attribute name"},
    {Context::State::AfterName, ContentLexer::None, "a tag"},
    {Context::State::BeforeValue, ContentLexer::None, "an attribute value"},
    {Context::State::AttrValue, ContentLexer::None, "an attribute value"},
    {Context::State::HtmlComment, ContentLexer::None, "an HTML comment"},
    {Context::State::Js, ContentLexer::Js, "JavaScript"},
    {Context::State::JsDqStr, ContentLexer::Js, "JavaScript"},
    {Context::State::JsSqStr, ContentLexer::Js, "JavaScript"},
    {Context::State::JsTmpl, ContentLexer::Js, "JavaScript"},
    {Context::State::JsRegexp, ContentLexer::Js, "JavaScript"},
    {Context::State::JsLineCmt, ContentLexer::Js, "JavaScript"},
    {Context::State::JsBlockCmt, ContentLexer::Js, "JavaScript"},
    {Context::State::JsUnknown, ContentLexer::Js, "JavaScript"},
    {Context::State::Css, ContentLexer::Css, "CSS"},
    {Context::State::CssDqStr, ContentLexer::Css, "CSS"},
    {Context::State::CssSqStr, ContentLexer::Css, "CSS"},
    {Context::State::CssUrl, ContentLexer::Css, "a URL"},
    {Context::State::CssDqUrl, ContentLexer::Css, "a URL"},
    {Context::State::CssSqUrl, ContentLexer::Css, "a URL"},
    {Context::State::CssBlockCmt, ContentLexer::Css, "CSS"},
    {Context::State::Url, ContentLexer::Url, "a URL"},
    {Context::State::Srcset, ContentLexer::None, "a srcset"},
}};

constexpr bool stateTraitsFollowTheEnum() {
  for (std::size_t k = 0; k < kStateTraits.size(); ++k) {
    if (static_cast<std::size_t>(kStateTraits[k].state) != k) return false;
  }
  return static_cast<std::size_t>(Context::State::Srcset) + 1 == kStateTraits.size();
}
static_assert(stateTraitsFollowTheEnum(),
              "kStateTraits must list every state of Context::State in its order");

constexpr const StateTraits& traitsOf(Context::State s) {
  return kStateTraits[static_cast<std::size_t>(s)];
}

// A short description of the context, for error texts.
std::string_view describe(const Context& c);

// Moves c over literal template text and rewrites the text for output: HTML comments are
// dropped and a '<' that an inserted value could complete into a tag becomes &lt;. Fails
// (with a text naming no place) where the text itself leaves no safe context.
std::expected<Context, std::string> advance(Context c, std::string& text);

// The context an action at c writes into: an action right after '=' starts an unquoted value.
Context beforeAction(Context c);

// The context after an action at c wrote its value.
Context afterAction(Context c);

// A name an action may write where an attribute name belongs: letters and digits only, and
// not the name of an attribute whose value is script, style or a URL.
bool isPlainAttrName(std::string_view lowered);

// The context after two branches that ended in a and b, or nothing when they cannot join.
// Between attributes and inside a name that has ended count as the same place.
std::optional<Context> join(const Context& a, const Context& b);

}  // namespace html::detail
