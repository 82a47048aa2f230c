/*
 * Gathers what is wrong with one form post into messages_ and turns it into the values a template
 * is filled with. Each problem goes through fieldError or formError, which also choose the element
 * to focus; a focus_ that is no longer empty is what marks the form as refused. Callers therefore
 * report problems in the order of the fields, ask refused(), and fetch values() last.
 */
#include "accounts/form_page.h"

#include <span>

#include "i18n/format.h"
#include "text/ascii.h"

namespace accounts {

std::string FormPage::text(FormText text, std::initializer_list<std::string> args) const {
  std::string_view english = formTextEntry(text).english;
  // The English wording is itself the catalog key, so rewording it in form_texts.cpp loses its
  // translation until the catalogs follow; English is shown meanwhile.
  const std::string* own = language_.language->catalog.find(kFormContext, english);
  std::string_view pattern = own != nullptr ? std::string_view(*own) : english;
  if (args.size() == 0) return std::string(pattern);
  return i18n::formatText(pattern, std::span<const std::string>(args.begin(), args.size()));
}

FormPage& FormPage::fieldError(std::string_view id, std::string message) {
  std::string key;
  for (char c : id) {
    if (c != '-') key += c;
  }
  messages_[key + "error"] = std::move(message);
  // A field before the form's own message: fixing it is what comes first.
  if (focus_.empty() || formFocus_) {
    focus_ = id;
    formFocus_ = false;
  }
  return *this;
}

FormPage& FormPage::formError(std::string message) {
  messages_["formerror"] = std::move(message);
  if (focus_.empty()) {
    focus_ = "form-error";
    formFocus_ = true;
  }
  return *this;
}

bool FormPage::requireField(std::string_view id, FormText message, bool trimmed) {
  std::optional<std::string> text = body_.text(id);
  std::string_view typed = text ? std::string_view(*text) : std::string_view();
  if (trimmed) typed = ascii::trimBlanks(typed);
  if (!typed.empty()) return false;
  fieldError(id, message);
  return true;
}

FormPage& FormPage::wrongPassword(std::string_view id) {
  messages_["wrongpassword"] = "true";
  return fieldError(id, FormText::WrongPassword);
}

std::map<std::string, std::string> FormPage::values(
    std::initializer_list<std::string_view> kept) const {
  // Kept fields are written last, so one with the same name as a message would replace it.
  std::map<std::string, std::string> values = messages_;
  if (!focus_.empty()) values["focus"] = focus_;
  for (std::string_view name : kept) {
    if (auto text = body_.text(name)) values[std::string(name)] = *text;
  }
  return values;
}

}  // namespace accounts
