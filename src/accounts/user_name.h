// The form a new account's user name must have: the local part of a mail address that needs no
// quoting (a dot-atom) and makes a safe mailbox directory name.
//
// Pure functions; safe for concurrent use.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace accounts {

// The longest local part a mail address may have (RFC 5321, 4.5.3.1.1).
inline constexpr std::size_t kMaxUsernameBytes = 64;

// One or more atoms of lower-case ASCII letters and digits joined by single full stops, at
// most kMaxUsernameBytes: "mary.smith" and "a" pass; ".", "..", ".lead", "trail." and "a..b"
// do not (the mail server would quote them, and "." or ".." would name a directory above the
// mailbox). Upper case is refused too: the mail server folds every name to lower case before
// it looks it up, so such a row could never log in to mail.
bool acceptableUsername(std::string_view name);

// The name in ASCII lower case, when the name has an upper-case letter and its lower-case
// form is acceptable: what the sign-up page offers for "Mary.Smith". nullopt otherwise.
std::optional<std::string> lowerCaseSuggestion(std::string_view name);

}  // namespace accounts
