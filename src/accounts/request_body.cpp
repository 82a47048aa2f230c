#include "accounts/request_body.h"

namespace accounts {
namespace {

// Collects the first complete JSON value and then stops the parser, so whatever follows it
// is never looked at.
class FirstValue : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar(nullptr); }
  bool boolean(bool value) override { return scalar(value); }
  bool number_integer(number_integer_t value) override { return scalar(value); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(value); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(value); }
  bool string(string_t& value) override { return scalar(value); }
  bool binary(binary_t& value) override { return scalar(nlohmann::json::binary(value)); }

  bool start_object(std::size_t) override { return open(nlohmann::json::object()); }
  bool key(string_t& name) override {
    pendingKey_ = name;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(nlohmann::json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  // The value, once it was complete; nullopt when the input ended or failed before that.
  std::optional<nlohmann::json> result() const {
    if (!complete_) return std::nullopt;
    return root_;
  }

 private:
  bool scalar(nlohmann::json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      complete_ = true;
      return false;  // done: stop before any trailing bytes
    }
    place(std::move(value));
    return true;
  }
  bool open(nlohmann::json container) {
    if (stack_.empty() && container.is_array()) return false;  // never an object: stop here
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
    } else {
      stack_.push_back(place(std::move(container)));
    }
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (stack_.empty()) {
      complete_ = true;
      return false;
    }
    return true;
  }
  nlohmann::json* place(nlohmann::json value) {
    nlohmann::json& parent = *stack_.back();
    if (parent.is_object()) {
      nlohmann::json& slot = parent[pendingKey_];  // a repeated name: the later value wins
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::string pendingKey_;
  bool complete_ = false;
};

}  // namespace

std::optional<RequestBody> RequestBody::decode(std::string_view body) {
  FirstValue collector;
  nlohmann::json::sax_parse(body.begin(), body.end(), &collector,
                            nlohmann::json::input_format_t::json, /*strict=*/false);
  std::optional<nlohmann::json> value = collector.result();
  if (!value) return std::nullopt;
  if (value->is_null()) return RequestBody(nlohmann::json::object());
  if (!value->is_object()) return std::nullopt;
  return RequestBody(std::move(*value));
}

std::optional<std::string> RequestBody::text(std::string_view field) const {
  auto it = fields_.find(field);
  if (it == fields_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace accounts
