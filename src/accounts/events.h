// One console line per account event, for the operator and for log-based blocking such as
// fail2ban: what happened, the client and the user name; never a password or a stored value.
//
//   [WARNING] Log-in failed at 1798951157: from 198.51.100.7 user alice (wrong password)
//
// The client comes first, right after the fixed text, so that no user name, which the client
// chooses, can stand where a filter reads the address. Safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "accounts/guard.h"
#include "http/request.h"

namespace accounts {

enum class Event {
  SignupCreated,
  SignupHeld,
  SignupRefused,
  LoginFailed,
  PasswordChanged,
  AccountDeleted,
  LimitHit,
};

// The client as the limits count it ("198.51.100.7", "2001:db8::1"), or "unknown".
std::string clientText(const Guard& guard, const http::Request& request);

// Writes the event's line. username may be anything a client sent: bytes other than letters,
// digits and ". _ - @ +" are written %XX, and it is cut after 64 bytes. detail, a fixed text
// of the caller's ("wrong password"), goes in parentheses when not empty.
void logEvent(Event event, std::string_view client, std::string_view username,
              std::string_view detail = {});

}  // namespace accounts
