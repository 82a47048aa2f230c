/*
 * Holds the English wording of each message of a refused form in one table, indexed by the value
 * of its FormText. FormPage::text looks an entry up here, uses its English as the key into the
 * language's catalog, and falls back to that English when the catalog has none. Because the lookup
 * goes by position alone, a check at compile time ties the order of the table to the order of the
 * enum.
 */
#include "accounts/form_texts.h"

#include <array>

namespace accounts {
namespace {

// The size comes from FormText::Count, so one entry too many does not compile. One too few leaves
// a last entry filled with zeros, whose id is EnterUsername, and inEnumOrder then fails. The
// English is a lookup key as well as a text: a changed letter or blank needs the same change in
// the catalogs. Where a literal runs over two lines, the blank at the end of the first is part of
// the sentence. The 72 in PasswordTooLong is written out and has to stay equal to
// kMaxPasswordBytes in forms.cpp.
constexpr std::array<FormTextEntry, static_cast<std::size_t>(FormText::Count)> kTexts = {{
    {FormText::EnterUsername, "Please enter your user name."},
    {FormText::EnterNewUsername, "Please enter a user name."},
    {FormText::EnterPassword, "Please enter your password."},
    {FormText::EnterCurrentPassword, "Please enter your current password."},
    {FormText::ChoosePassword, "Please choose a password."},
    {FormText::ChooseNewPassword, "Please choose a new password."},
    {FormText::RepeatPassword, "Please type the password again."},
    {FormText::PasswordsDiffer, "The two passwords do not match."},
    {FormText::PasswordTooLong,
     "This password is %d bytes long; the most is 72. Plain letters and digits take 1 byte, "
     "accented letters 2, emoji 4."},
    {FormText::EnterInvite, "Please enter your invite code."},
    {FormText::EnterCaptcha, "Please type the characters shown in the image."},
    {FormText::TickToDelete,
     "Please tick the box to confirm that you want to delete your account."},
    {FormText::UnknownUser,
     "There is no account with that user name. Check its spelling; letter case does not matter."},
    {FormText::WrongPassword,
     "The password is not correct. Passwords are case-sensitive: check Caps Lock."},
    {FormText::ExpiredForm, "This form had expired. Type the characters of the new image."},
    {FormText::CaptchaMismatch,
     "The characters did not match the image. Letter case matters. Type the characters of the "
     "new image."},
    {FormText::UseLowerCase,
     "Use %s? User names are written in lower case, so it is filled in for you. Type the "
     "password twice and the characters of the new image to create it, or choose another name."},
    {FormText::UnusableName,
     "That user name cannot be used. A user name is lower-case letters (a–z) and digits (0–9), "
     "with single full stops (.) between them, at most 64 characters. Choose another one, then "
     "type the characters of the new image."},
    {FormText::ReservedName,
     "That user name cannot be used. Some names, such as postmaster or admin, are reserved. "
     "Choose another one, then type the characters of the new image."},
    {FormText::BadInvite,
     "This invite code is not valid: it may be mistyped, used up, expired or withdrawn. Check "
     "it, then type the characters of the new image."},
    {FormText::LongReason, "Please keep the reason to 500 characters."},
    {FormText::Taken,
     "Someone already has that user name. Choose another one, then type the characters of the "
     "new image."},
    {FormText::PasswordTooShort, "Password too short: use at least %d characters."},
    {FormText::PasswordHasName, "This password contains the user name: choose one without it."},
    {FormText::PasswordEasyToGuess,
     "This password is too easy to guess: add more words or characters."},
    {FormText::TypeNewPasswordTwice, "Type a new one twice, then the characters of the new image."},
    {FormText::NothingChanged, "Nothing was changed."},
    {FormText::ServerProblem,
     "The server had a problem. Nothing was changed. Please try again in a little while."},
    {FormText::ChangedElsewhere,
     "The account was changed or deleted elsewhere at the same moment, so nothing was changed. "
     "Please try again."},
    {FormText::DeletedElsewhere,
     "The account was changed or deleted elsewhere at the same moment, so nothing was deleted. "
     "Please try again."},
    {FormText::TooManyFromNetwork,
     "There have been too many attempts from your network in a short time, so this one was not "
     "carried out."},
    {FormText::WaitSecondThenRetry, "Please wait a second and try again."},
    {FormText::WaitSecondsThenRetry, "Please wait %s seconds and try again."},
    {FormText::WaitMinuteThenRetry, "Please wait a minute and try again."},
    {FormText::WaitMinutesThenRetry, "Please wait %s minutes and try again."},
    {FormText::TooManyForName,
     "There have been too many failed log-ins for this user name, so this one was not carried "
     "out."},
    {FormText::WaitSecondOrKnownBrowser,
     "Please wait a second, or log in from a browser you have logged in with before."},
    {FormText::WaitSecondsOrKnownBrowser,
     "Please wait %s seconds, or log in from a browser you have logged in with before."},
    {FormText::WaitMinuteOrKnownBrowser,
     "Please wait a minute, or log in from a browser you have logged in with before."},
    {FormText::WaitMinutesOrKnownBrowser,
     "Please wait %s minutes, or log in from a browser you have logged in with before."},
}};

// An entry out of place would give one text another's translation.
constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    // With LongReason and Taken swapped in the table, for example, the entry at LongReason's index
    // would carry the id Taken, and the build would stop here.
    if (kTexts[i].id != static_cast<FormText>(i)) return false;
  }
  return true;
}
// A new FormText needs its entry at the same place in kTexts; this turns a slip into a build error
// instead of a wrong message on a page.
static_assert(inEnumOrder());

}  // namespace

// The index is not checked: text must be one of the real messages, not Count, which lies one past
// the end. The reference stays valid for the whole run, as the table is static.
const FormTextEntry& formTextEntry(FormText text) {
  return kTexts[static_cast<std::size_t>(text)];
}

// A view of the table itself, not a copy. It covers exactly Count entries, so a new text is part
// of it without a change here.
std::span<const FormTextEntry> allFormTexts() {
  return kTexts;
}

}  // namespace accounts
