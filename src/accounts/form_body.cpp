/*
 * Parses a form post into named text fields, splitting at "&" and "=" before decoding, so an
 * escaped "%26" or "%3D" stays part of its text. One name or value that does not decode to valid
 * UTF-8 rejects the whole body.
 */
#include "accounts/request_body.h"
#include "http/request.h"
#include "text/utf8.h"

namespace accounts {
namespace {

bool validUtf8(std::string_view s) {
  while (!s.empty()) {
    utf8::Rune rune = utf8::decode(s);
    if (!rune.valid) return false;
    s.remove_prefix(rune.length);
  }
  return true;
}

std::optional<std::string> decodedText(std::string_view raw) {
  std::optional<std::string> text = http::decodeQueryComponent(raw);
  if (!text || !validUtf8(*text)) return std::nullopt;
  return text;
}

}  // namespace

std::optional<RequestBody> RequestBody::decodeForm(std::string_view body) {
  Fields fields;
  while (!body.empty()) {
    std::size_t end = body.find('&');
    std::string_view pair = body.substr(0, end);
    body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
    if (pair.empty()) continue;
    std::size_t equals = pair.find('=');
    std::optional<std::string> name = decodedText(pair.substr(0, equals));
    // A pair without "=" gets an empty value, so "a" reads like "a=".
    std::optional<std::string> value = decodedText(
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    if (!name || !value) return std::nullopt;
    // A repeated name keeps its last value: "a=1&a=2" gives "2".
    fields[std::move(*name)] = std::move(*value);
  }
  return RequestBody(std::move(fields));
}

}  // namespace accounts
