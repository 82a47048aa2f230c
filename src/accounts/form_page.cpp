#include "accounts/form_page.h"

#include "text/ascii.h"

namespace accounts {

std::string form_text::tooLong(std::size_t bytes) {
  return "This password is " + std::to_string(bytes) +
         " bytes long; the most is 72. Plain letters and digits take 1 byte, accented letters "
         "2, emoji 4.";
}

FormPage& FormPage::fieldError(std::string_view id, std::string_view message) {
  std::string key;
  for (char c : id) {
    if (c != '-') key += c;
  }
  messages_[key + "error"] = std::string(message);
  // A field before the form's own message: fixing it is what comes first.
  if (focus_.empty() || formFocus_) {
    focus_ = id;
    formFocus_ = false;
  }
  return *this;
}

FormPage& FormPage::formError(std::string_view message) {
  messages_["formerror"] = std::string(message);
  if (focus_.empty()) {
    focus_ = "form-error";
    formFocus_ = true;
  }
  return *this;
}

bool FormPage::requireField(std::string_view id, std::string_view message, bool trimmed) {
  std::optional<std::string> text = body_.text(id);
  std::string_view typed = text ? std::string_view(*text) : std::string_view();
  if (trimmed) typed = ascii::trimBlanks(typed);
  if (!typed.empty()) return false;
  fieldError(id, message);
  return true;
}

FormPage& FormPage::wrongPassword(std::string_view id) {
  messages_["wrongpassword"] = "true";
  return fieldError(id, form_text::kWrongPassword);
}

std::map<std::string, std::string> FormPage::values(
    std::initializer_list<std::string_view> kept) const {
  std::map<std::string, std::string> values = messages_;
  if (!focus_.empty()) values["focus"] = focus_;
  for (std::string_view name : kept) {
    if (auto text = body_.text(name)) values[std::string(name)] = *text;
  }
  return values;
}

}  // namespace accounts
