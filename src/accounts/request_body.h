// The JSON request body of the account endpoints.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace accounts {

// The body's top-level fields. One request only.
class RequestBody {
 public:
  // Values nested deeper than this (the body's own object is level 1) refuse the body.
  static constexpr int kMaxDepth = 64;

  // Decodes the first JSON value of body, whatever the content type; bytes after it are
  // ignored. A field given twice counts with its later value, and JSON null counts as an
  // object with no fields. nullopt for anything that is not an object, malformed JSON, an
  // empty body, a string that is not valid UTF-8 or nesting deeper than kMaxDepth.
  static std::optional<RequestBody> decode(std::string_view body);
  // Decodes an HTML form's body (application/x-www-form-urlencoded), whatever the content
  // type: "name=value" pairs split at "&", each side percent-decoded with "+" as a space; a
  // name given twice counts with its later value, and a pair without "=" has the empty value.
  // nullopt for a malformed escape or text that is not valid UTF-8. The empty body has no
  // fields.
  static std::optional<RequestBody> decodeForm(std::string_view body);

  // The field's text, or nullopt when it is missing or not a JSON string.
  std::optional<std::string> text(std::string_view field) const;

  // Name -> text, or nullopt for a field whose value is not a string.
  using Fields = std::map<std::string, std::optional<std::string>, std::less<>>;

 private:
  explicit RequestBody(Fields fields) : fields_(std::move(fields)) {}
  Fields fields_;
};

}  // namespace accounts
