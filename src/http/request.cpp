/*
 * Looks up headers and cookies in a received request and splits its target into path and query.
 * Cookie lookup runs on nextListElement, which eats a list from the front. The header and list
 * functions return views into the caller's text, so that text must outlive them; cookies and
 * decoded parts are copies.
 */
#include "http/request.h"

#include "text/ascii.h"
#include "text/percent.h"

namespace http {
namespace {

// Bytes a cookie value may hold (RFC 6265 cookie-octet, plus space and comma that browsers
// send in practice).
bool validCookieValueByte(unsigned char b) {
  return b >= 0x20 && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

}  // namespace

std::string_view trimOws(std::string_view s) {
  return ascii::trimBlanks(s);
}

// With ';', "a=1; b=2" gives "a=1" and then "b=2". Empty elements between separators are returned
// as empty views, so callers should loop on rest and not on the element.
std::string_view nextListElement(std::string_view& rest, char separator) {
  size_t at = rest.find(separator);
  std::string_view element = trimOws(rest.substr(0, at));
  rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
  return element;
}

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii::equalsIgnoreCase(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

std::optional<std::string> Request::cookie(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (!ascii::equalsIgnoreCase(key, "Cookie")) continue;
    std::string_view rest = value;
    while (!rest.empty()) {
      std::string_view part = nextListElement(rest, ';');
      size_t eq = part.find('=');
      if (eq == std::string_view::npos) continue;
      // Cookie names are compared with case, unlike the header name above.
      if (trimOws(part.substr(0, eq)) != name) continue;
      // Only the first '=' separates, so "t=a=b" has the value "a=b".
      std::string_view cookieValue = part.substr(eq + 1);
      // The size test stops a single quote from counting as both the opening and the closing one.
      if (cookieValue.size() >= 2 && cookieValue.front() == '"' && cookieValue.back() == '"') {
        cookieValue = cookieValue.substr(1, cookieValue.size() - 2);
      }
      bool valid = true;
      for (char c : cookieValue)
        valid = valid && validCookieValueByte(static_cast<unsigned char>(c));
      if (valid) return std::string(cookieValue);
    }
  }
  return std::nullopt;
}

std::optional<std::string> decodePath(std::string_view raw) {
  return percent::decode(raw, false);
}

std::optional<std::string> decodeQueryComponent(std::string_view raw) {
  return percent::decode(raw, true);
}

// The split comes before decoding so that an escaped question mark stays in the path: "/a%3Fb?x=1"
// gives "/a?b" and "x=1".
std::optional<std::pair<std::string, std::string>> splitTarget(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  size_t question = target.find('?');
  std::string_view rawPath = target.substr(0, question);
  std::string query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  // A fragment is not part of the query: "x=1#top" is cut to "x=1".
  size_t hash = query.find('#');
  if (hash != std::string::npos) query.resize(hash);
  auto path = decodePath(rawPath);
  if (!path) return std::nullopt;
  return std::make_pair(std::move(*path), std::move(query));
}

}  // namespace http
