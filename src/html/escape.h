// How a value inserted by an action is escaped, and the one place that decides it.
//
// The decision is made once at load time for every output action and stored in the action;
// rendering only applies it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "html/value.h"

namespace html::detail {

// Where in the page an action's output lands.
struct Context {
  enum class State : std::uint8_t { HtmlText };
  State state = State::HtmlText;
};

enum class Escaper : std::uint8_t {
  None,      // the action writes nothing (a variable declaration)
  HtmlText,  // & < > " ' escaped, NUL replaced
};

// The escaper for an action whose output lands in context.
Escaper chooseEscaper(const Context& context);

// & < > " ' as entities, NUL as U+FFFD.
void appendHtmlEscaped(std::string_view text, std::string& out);

// Appends v escaped by escaper. Text already marked safe HTML is written as it is in HTML
// text; nil writes nothing.
void appendEscaped(Escaper escaper, const Value& v, std::string& out);

}  // namespace html::detail
