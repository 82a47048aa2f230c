// What a form post of the default pages answers when it is refused: the same form again, with
// each problem beside its field, a problem of the whole form above the button, and the fields
// as they were typed (never a password). The first field with a problem, or else the form's
// own message, takes the focus when the page arrives, so that a screen reader reads it out.
//
// The texts are the ones the pages' scripts show for the same problems.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "accounts/request_body.h"

namespace accounts {

namespace form_text {
inline constexpr std::string_view kEnterUsername = "Please enter your user name.";
inline constexpr std::string_view kEnterNewUsername = "Please enter a user name.";
inline constexpr std::string_view kEnterPassword = "Please enter your password.";
inline constexpr std::string_view kEnterCurrentPassword = "Please enter your current password.";
inline constexpr std::string_view kChoosePassword = "Please choose a password.";
inline constexpr std::string_view kChooseNewPassword = "Please choose a new password.";
inline constexpr std::string_view kRepeatPassword = "Please type the password again.";
inline constexpr std::string_view kPasswordsDiffer = "The two passwords do not match.";
inline constexpr std::string_view kEnterInvite = "Please enter your invite code.";
inline constexpr std::string_view kEnterCaptcha = "Please type the characters shown in the image.";
inline constexpr std::string_view kTickToDelete =
    "Please tick the box to confirm that you want to delete your account.";
inline constexpr std::string_view kUnknownUser =
    "There is no account with that user name. Check its spelling; letter case does not matter.";
// The template adds whom to ask about a forgotten password.
inline constexpr std::string_view kWrongPassword =
    "The password is not correct. Passwords are case-sensitive: check Caps Lock.";
inline constexpr std::string_view kExpiredForm =
    "This form had expired. Type the characters of the new image.";
inline constexpr std::string_view kTaken =
    "Someone already has that user name. Choose another one, then type the characters of the "
    "new image.";
inline constexpr std::string_view kServerProblem =
    "The server had a problem. Nothing was changed. Please try again in a little while.";
inline constexpr std::string_view kChangedElsewhere =
    "The account was changed or deleted elsewhere at the same moment, so nothing was changed. "
    "Please try again.";
inline constexpr std::string_view kDeletedElsewhere =
    "The account was changed or deleted elsewhere at the same moment, so nothing was deleted. "
    "Please try again.";

// "This password is N bytes long; the most is 72. ..."
std::string tooLong(std::size_t bytes);
}  // namespace form_text

class FormPage {
 public:
  // body must outlive the page.
  explicit FormPage(const RequestBody& body) : body_(body) {}

  // The message beside the field of that element id; its value is "<id without hyphens>error",
  // e.g. "passwordconfirmerror" for "password-confirm".
  FormPage& fieldError(std::string_view id, std::string_view message);
  // The message of the whole form ("formerror").
  FormPage& formError(std::string_view message);
  // A text field that is missing or empty (blanks around it ignored when trimmed) gets
  // message; true when it did.
  bool requireField(std::string_view id, std::string_view message, bool trimmed = false);
  // Also under the name "wrongpassword": the page adds the forgotten-password note.
  FormPage& wrongPassword(std::string_view id);

  bool refused() const { return !focus_.empty(); }

  // The values of the refused form: the messages, "focus" (the element id) and the fields
  // named in kept as typed.
  std::map<std::string, std::string> values(std::initializer_list<std::string_view> kept) const;

 private:
  const RequestBody& body_;
  std::map<std::string, std::string> messages_;
  std::string focus_;
  bool formFocus_ = false;
};

}  // namespace accounts
