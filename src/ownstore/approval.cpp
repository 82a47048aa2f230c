/*
 * Turns a held sign-up into an account: finds the request, looks for the name in the credentials
 * table, inserts it if it is free and only then drops the request. The release comes last, so that
 * a database error before it leaves the request for another try.
 */
#include "ownstore/approval.h"

namespace ownstore {

std::expected<Approval, std::string> approve(const OwnStore& own,
                                             const credentials::Store& database,
                                             std::string_view name, std::int64_t now) {
  auto held = own.find(name, now);
  if (!held) return std::unexpected(held.error());
  const std::optional<PendingSignup>& found = *held;
  if (!found.has_value()) return Approval::NotHeld;
  const PendingSignup& signup = found.value();
  credentials::Handle handle = database.get_db_connection();
  auto existing = handle.lookup(name);
  std::expected<Approval, std::string> outcome = Approval::Approved;
  if (!existing) {
    outcome = std::unexpected(existing.error());
  } else if (*existing) {
    outcome = Approval::Taken;
  } else if (auto inserted = handle.insert(signup.name, signup.value); !inserted) {
    outcome = std::unexpected(inserted.error());
  }
  // A close error counts only when nothing failed earlier, so the first error is the one reported.
  if (auto closed = handle.close(); !closed && outcome) outcome = std::unexpected(closed.error());
  if (!outcome) return outcome;
  if (auto released = own.release(name); !released) return std::unexpected(released.error());
  return outcome;
}

}  // namespace ownstore
