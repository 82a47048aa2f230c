// Quillon's own data: sign-ups held for the administrator's approval and invite codes. Never
// in the mail server's table. Times are Unix seconds, passed in so that tests choose them.
//
// Made once (at start-up, or by a command) and only read afterwards; copies share one
// database; safe for concurrent use: every change is one statement.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ownstore/database.h"

namespace ownstore {

// A sign-up that passed every check, kept instead of made.
struct PendingSignup {
  std::string name;
  std::string value;  // the "bcrypt:" value the account will have
  std::int64_t created = 0;
  std::string address;  // the client's address
  std::string reason;   // what the person wrote, or empty
  friend bool operator==(const PendingSignup&, const PendingSignup&) = default;
};

// An invite as the operator sees it; the code itself is never kept.
struct Invite {
  std::string id;
  std::int64_t uses = 1;  // how many accounts it may make
  std::int64_t used = 0;
  std::int64_t created = 0;
  std::int64_t expires = 0;  // 0: never
  std::string note;
  friend bool operator==(const Invite&, const Invite&) = default;
};

class OwnStore {
 public:
  // lifetime: seconds a held sign-up waits before it is dropped.
  OwnStore(Database database, std::int64_t lifetime)
      : database_(std::move(database)), lifetime_(lifetime) {}

  // Held sign-ups older than the lifetime count as gone; the calls that list or add drop them.
  // false when that name is held already.
  std::expected<bool, std::string> hold(const PendingSignup& signup) const;
  std::expected<bool, std::string> isHeld(std::string_view name, std::int64_t now) const;
  // The held sign-ups, oldest first.
  std::expected<std::vector<PendingSignup>, std::string> pending(std::int64_t now) const;
  std::expected<std::optional<PendingSignup>, std::string> find(std::string_view name,
                                                                std::int64_t now) const;
  // false when no such name was held.
  std::expected<bool, std::string> release(std::string_view name) const;

  // Keeps a new invite under the code's hash; its id is the hash's (see inviteId).
  std::expected<Invite, std::string> addInvite(std::string_view code, std::int64_t uses,
                                               std::int64_t created, std::int64_t expires,
                                               std::string_view note) const;
  std::expected<std::vector<Invite>, std::string> invites() const;
  // By the code or its id; false when there was none.
  std::expected<bool, std::string> revoke(std::string_view codeOrId) const;
  // The invite's id when the code names one that has a use left and has not expired, the
  // hashes compared in constant time; nullopt for any other code.
  std::expected<std::optional<std::string>, std::string> usableInvite(std::string_view code,
                                                                      std::int64_t now) const;
  // Takes one use, atomically; false when none was left (or it expired or went meanwhile).
  std::expected<bool, std::string> spendInvite(std::string_view id, std::int64_t now) const;
  // Gives back a use taken for an account that was not made.
  std::expected<void, std::string> giveBackInvite(std::string_view id) const;

  std::int64_t lifetime() const { return lifetime_; }

 private:
  std::expected<void, std::string> dropExpired(std::int64_t now) const;

  Database database_;
  std::int64_t lifetime_;
};

}  // namespace ownstore
