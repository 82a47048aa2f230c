// The three reply kinds every handler writes: text, JSON and page.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "http/context.h"

namespace http {

inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";
inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// Status and a plain-text body, no line end added.
void textReply(Context& ctx, int status, std::string_view text);

// Status and a flat JSON object of text members, written compactly.
void jsonReply(Context& ctx, int status,
               std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// The reply for a body that does not decode into a JSON object.
void invalidJsonReply(Context& ctx);

// Status and the named template rendered with the values. A rendering failure is recorded in
// ctx.errors, stops the chain, and keeps what was produced before it.
void pageReply(Context& ctx, int status, std::string_view templateName,
               const std::map<std::string, std::string>& values = {});

// Writes text as a JSON string literal (quotes included), escaping as browsers' JSON readers
// and HTML embedding both tolerate; invalid UTF-8 becomes U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace http
