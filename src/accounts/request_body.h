// The JSON request body of the account endpoints.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace accounts {

// The body's fields. One request only.
class RequestBody {
 public:
  // Decodes the first JSON value of body, whatever the content type; bytes after it are
  // ignored. A field given twice counts with its later value, and JSON null counts as an
  // object with no fields. nullopt for anything that is not an object, malformed JSON, an
  // empty body or a string that is not valid UTF-8.
  static std::optional<RequestBody> decode(std::string_view body);

  // The field's text, or nullopt when it is missing or not a JSON string.
  std::optional<std::string> text(std::string_view field) const;

 private:
  explicit RequestBody(nlohmann::json fields) : fields_(std::move(fields)) {}
  nlohmann::json fields_;
};

}  // namespace accounts
