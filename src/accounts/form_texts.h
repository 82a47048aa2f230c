// The texts the server writes into a refused form of the default pages (accounts/form_page.h),
// in English, as the catalogs translate them under the context kFormContext. Most are the
// ones the pages' scripts show for the same problems.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace accounts {

inline constexpr std::string_view kFormContext = "forms";

// The templates a refused form is answered with.
inline constexpr std::string_view kFormTemplates[] = {"signup.html", "login.html",
                                                      "changepass.html", "deleteacct.html"};

enum class FormText {
  EnterUsername,
  EnterNewUsername,
  EnterPassword,
  EnterCurrentPassword,
  ChoosePassword,
  ChooseNewPassword,
  RepeatPassword,
  PasswordsDiffer,
  PasswordTooLong,  // %d: the password's bytes
  EnterInvite,
  EnterCaptcha,
  TickToDelete,
  UnknownUser,
  WrongPassword,  // the template adds whom to ask about a forgotten password
  ExpiredForm,
  CaptchaMismatch,
  UseLowerCase,  // %s: the name in lower case
  UnusableName,
  ReservedName,
  BadInvite,
  LongReason,
  Taken,
  PasswordTooShort,  // %d: the fewest characters, at least 2 (one is refused as empty)
  PasswordHasName,
  PasswordEasyToGuess,
  TypeNewPasswordTwice,  // after a refused password at sign-up
  NothingChanged,        // after a refused new password
  ServerProblem,
  ChangedElsewhere,
  DeletedElsewhere,
  // A form refused by a limit on its network, then the wait (%s: seconds or minutes).
  TooManyFromNetwork,
  WaitSecondThenRetry,
  WaitSecondsThenRetry,
  WaitMinuteThenRetry,
  WaitMinutesThenRetry,
  // A log-in refused by the limit on a name's failed log-ins, then the wait.
  TooManyForName,
  WaitSecondOrKnownBrowser,
  WaitSecondsOrKnownBrowser,
  WaitMinuteOrKnownBrowser,
  WaitMinutesOrKnownBrowser,
  Count
};

struct FormTextEntry {
  FormText id;
  std::string_view english;
};

const FormTextEntry& formTextEntry(FormText text);

// Every text, in the order of the enum, for the check that a catalog translates them all.
std::span<const FormTextEntry> allFormTexts();

}  // namespace accounts
