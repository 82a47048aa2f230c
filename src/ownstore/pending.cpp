// Held sign-ups (table quillon_pending).
#include "ownstore/own_store.h"

namespace ownstore {
namespace {

using Access = Database::Access;

// The columns must come in the order in which pending and find select them: name, value, created,
// address, reason.
PendingSignup fromRow(const std::vector<std::string>& row) {
  return {row[0], row[1], columnNumber(row[2]), row[3], row[4]};
}

}  // namespace

// Deletes what has reached its lifetime: with lifetime 600 and now 1000 the limit is 400, so a row
// created at 400 goes and one created at 401 stays. isHeld and find ask for created > limit, the
// exact opposite, so an expired row counts as gone even before it is deleted.
std::expected<void, std::string> OwnStore::dropExpired(std::int64_t now) const {
  auto dropped =
      database_.run(Access::Read, "DELETE FROM quillon_pending WHERE created <= CAST($1 AS BIGINT)",
                    {std::to_string(now - lifetime_)});
  if (!dropped) return std::unexpected(dropped.error());
  return {};
}

// Takes signup.created as the present time. Expired rows go first because one of the same name
// would still conflict with the insert and keep the name from being held again.
std::expected<bool, std::string> OwnStore::hold(const PendingSignup& signup) const {
  if (auto dropped = dropExpired(signup.created); !dropped) return std::unexpected(dropped.error());
  auto held = database_.run(
      Access::Write,
      "INSERT INTO quillon_pending (name, value, created, address, reason) "
      "VALUES ($1, $2, CAST($3 AS BIGINT), $4, $5) ON CONFLICT (name) DO NOTHING RETURNING name",
      {signup.name, signup.value, std::to_string(signup.created), signup.address, signup.reason});
  if (!held) return std::unexpected(held.error());
  // On a conflict DO NOTHING returns no row, so empty means that the name was held already and its
  // earlier request is unchanged.
  return !held->empty();
}

std::expected<bool, std::string> OwnStore::isHeld(std::string_view name, std::int64_t now) const {
  auto found = database_.run(
      Access::Read,
      "SELECT name FROM quillon_pending WHERE name = $1 AND created > CAST($2 AS BIGINT)",
      {name, std::to_string(now - lifetime_)});
  if (!found) return std::unexpected(found.error());
  return !found->empty();
}

std::expected<std::vector<PendingSignup>, std::string> OwnStore::pending(std::int64_t now) const {
  if (auto dropped = dropExpired(now); !dropped) return std::unexpected(dropped.error());
  auto rows = database_.run(Access::Read,
                            "SELECT name, value, created, address, reason FROM quillon_pending "
                            "ORDER BY created, name",
                            {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<PendingSignup> out;
  for (const auto& row : *rows) out.push_back(fromRow(row));
  return out;
}

// An error means that the query failed, nullopt that no live request has this name. The name is
// the primary key, so one row at most comes back.
std::expected<std::optional<PendingSignup>, std::string> OwnStore::find(std::string_view name,
                                                                        std::int64_t now) const {
  auto rows = database_.run(Access::Read,
                            "SELECT name, value, created, address, reason FROM quillon_pending "
                            "WHERE name = $1 AND created > CAST($2 AS BIGINT)",
                            {name, std::to_string(now - lifetime_)});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  return fromRow(rows->front());
}

// Does not look at the age, so an expired row that is still stored is deleted too and gives true.
std::expected<bool, std::string> OwnStore::release(std::string_view name) const {
  auto gone = database_.run(Access::Read,
                            "DELETE FROM quillon_pending WHERE name = $1 RETURNING name", {name});
  if (!gone) return std::unexpected(gone.error());
  return !gone->empty();
}

}  // namespace ownstore
