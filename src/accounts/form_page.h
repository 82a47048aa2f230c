// What a form post of the default pages answers when it is refused: the same form again, with
// each problem beside its field, a problem of the whole form above the button, and the fields
// as they were typed (never a password). The first field with a problem, or else the form's
// own message, takes the focus when the page arrives, so that a screen reader reads it out.
//
// The texts (accounts/form_texts.h) are in the language the page is rendered in.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "accounts/form_texts.h"
#include "accounts/pages.h"
#include "accounts/request_body.h"

namespace accounts {

class FormPage {
 public:
  // body must outlive the page; its texts are in language's.
  FormPage(const RequestBody& body, PageLanguage language)
      : body_(body), language_(std::move(language)) {}

  // The text in the page's language, its % directives filled in with args in order.
  std::string text(FormText text, std::initializer_list<std::string> args = {}) const;

  // The message beside the field of that element id; its value is "<id without hyphens>error",
  // e.g. "passwordconfirmerror" for "password-confirm".
  FormPage& fieldError(std::string_view id, std::string message);
  FormPage& fieldError(std::string_view id, FormText message) {
    return fieldError(id, text(message));
  }
  // The message of the whole form ("formerror").
  FormPage& formError(std::string message);
  FormPage& formError(FormText message) { return formError(text(message)); }
  // A text field that is missing or empty (blanks around it ignored when trimmed) gets
  // message; true when it did.
  bool requireField(std::string_view id, FormText message, bool trimmed = false);
  // Also under the name "wrongpassword": the page adds the forgotten-password note.
  FormPage& wrongPassword(std::string_view id);

  bool refused() const { return !focus_.empty(); }

  // The values of the refused form: the messages, "focus" (the element id) and the fields
  // named in kept as typed.
  std::map<std::string, std::string> values(std::initializer_list<std::string_view> kept) const;

 private:
  const RequestBody& body_;
  PageLanguage language_;
  std::map<std::string, std::string> messages_;
  std::string focus_;
  bool formFocus_ = false;
};

}  // namespace accounts
