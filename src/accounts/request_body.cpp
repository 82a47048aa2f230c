#include "accounts/request_body.h"

#include <nlohmann/json.hpp>

namespace accounts {
namespace {

// Keeps the top-level fields of the first complete JSON value and then stops the parser, so
// whatever follows it is never looked at. Nested values are only counted through, never
// built: no tree exists whose copy or destruction could recurse once per level. (The parser
// itself walks nesting with an explicit stack, not by recursion.)
//
// The bound: the account forms send one flat object of strings, so any nesting is no form's;
// 64 levels leaves room for a client that wraps extra data, and refusing at once keeps the
// parser's own stack and the work spent on a hostile body small.
class TopLevelFields : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override {
    if (depth_ == 0) return finish();  // JSON null: an object with no fields
    return scalar(std::nullopt);
  }
  bool boolean(bool) override { return scalar(std::nullopt); }
  bool number_integer(number_integer_t) override { return scalar(std::nullopt); }
  bool number_unsigned(number_unsigned_t) override { return scalar(std::nullopt); }
  bool number_float(number_float_t, const string_t&) override { return scalar(std::nullopt); }
  bool string(string_t& text) override { return scalar(std::move(text)); }
  bool binary(binary_t&) override { return scalar(std::nullopt); }

  bool start_object(std::size_t) override { return open(); }
  bool key(string_t& name) override {
    if (depth_ == 1) key_ = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;  // never an object: stop here
    return open();
  }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // The fields, once the value was complete; nullopt when it was refused or cut short.
  std::optional<RequestBody::Fields> result() && {
    if (!complete_) return std::nullopt;
    return std::move(fields_);
  }

 private:
  bool scalar(std::optional<std::string> text) {
    if (depth_ == 0) return false;  // a bare string, number or truth value
    if (depth_ == 1) fields_[std::move(key_)] = std::move(text);  // a repeated name: later wins
    return true;
  }
  bool open() {
    if (depth_ == 1) fields_[std::move(key_)] = std::nullopt;
    return ++depth_ <= RequestBody::kMaxDepth;
  }
  bool close() {
    if (--depth_ == 0) return finish();
    return true;
  }
  bool finish() {
    complete_ = true;
    return false;  // done: stop before any trailing bytes
  }

  RequestBody::Fields fields_;
  std::string key_;
  int depth_ = 0;
  bool complete_ = false;
};

}  // namespace

std::optional<RequestBody> RequestBody::decode(std::string_view body) {
  TopLevelFields collector;
  nlohmann::json::sax_parse(body.begin(), body.end(), &collector,
                            nlohmann::json::input_format_t::json, /*strict=*/false);
  std::optional<Fields> fields = std::move(collector).result();
  if (!fields) return std::nullopt;
  return RequestBody(std::move(*fields));
}

std::optional<std::string> RequestBody::text(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

}  // namespace accounts
