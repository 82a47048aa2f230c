// Invite codes (table quillon_invites), kept as hashes only.
#include "ownstore/invite_code.h"
#include "ownstore/own_store.h"

namespace ownstore {
namespace {

using Access = Database::Access;

}  // namespace

// Hashes the code as given, without normalInviteCode, so the caller must pass it in normal form,
// as newInviteCode makes it; otherwise usableInvite would look under another hash. Adding the same
// code twice fails on the primary key.
std::expected<Invite, std::string> OwnStore::addInvite(std::string_view code, std::int64_t uses,
                                                       std::int64_t created, std::int64_t expires,
                                                       std::string_view note) const {
  std::string hash = inviteHash(code);
  Invite invite{inviteId(hash), uses, 0, created, expires, std::string(note)};
  auto added = database_.run(
      Access::Write,
      "INSERT INTO quillon_invites (id, hash, uses, used, created, expires, note) VALUES ($1, $2, "
      "CAST($3 AS BIGINT), 0, CAST($4 AS BIGINT), CAST($5 AS BIGINT), $6)",
      {invite.id, hash, std::to_string(uses), std::to_string(created), std::to_string(expires),
       note});
  if (!added) return std::unexpected(added.error());
  return invite;
}

std::expected<std::vector<Invite>, std::string> OwnStore::invites() const {
  auto rows = database_.run(
      Access::Read,
      "SELECT id, uses, used, created, expires, note FROM quillon_invites ORDER BY created, id",
      {});
  if (!rows) return std::unexpected(rows.error());
  std::vector<Invite> out;
  for (const auto& row : *rows) {
    out.push_back({row[0], columnNumber(row[1]), columnNumber(row[2]), columnNumber(row[3]),
                   columnNumber(row[4]), row[5]});
  }
  return out;
}

std::expected<bool, std::string> OwnStore::revoke(std::string_view codeOrId) const {
  std::string id = looksLikeInviteId(codeOrId) ? std::string(codeOrId)
                                               : inviteId(inviteHash(normalInviteCode(codeOrId)));
  // Access is Read although rows go: with no tables there is nothing to delete, and none need
  // making. RETURNING gives a row for a deleted invite, which is how the result tells a hit from a
  // miss.
  auto gone =
      database_.run(Access::Read, "DELETE FROM quillon_invites WHERE id = $1 RETURNING id", {id});
  if (!gone) return std::unexpected(gone.error());
  return !gone->empty();
}

// Looks without taking a use, so the answer can be out of date by the time an account is made;
// spendInvite repeats the checks on uses and expiry as it counts.
std::expected<std::optional<std::string>, std::string> OwnStore::usableInvite(
    std::string_view code, std::int64_t now) const {
  std::string hash = inviteHash(normalInviteCode(code));
  std::string id = inviteId(hash);
  auto rows = database_.run(
      Access::Read, "SELECT hash, uses, used, expires FROM quillon_invites WHERE id = $1", {id});
  if (!rows) return std::unexpected(rows.error());
  if (rows->empty()) return std::nullopt;
  const auto& row = rows->front();
  // The id is a prefix of the hash: the rest is what proves the code.
  if (!sameHash(row[0], hash)) return std::nullopt;
  std::int64_t expires = columnNumber(row[3]);
  // With uses 3, used 3 is refused; with expires 100, now 99 passes and now 100 is refused. An
  // expires of 0 skips the time check.
  if (columnNumber(row[2]) >= columnNumber(row[1]) || (expires != 0 && expires <= now))
    return std::nullopt;
  return id;
}

// The conditions and the increment are one UPDATE, so when two callers race for the last use, the
// second finds used equal to uses, changes no row and gets false.
std::expected<bool, std::string> OwnStore::spendInvite(std::string_view id,
                                                       std::int64_t now) const {
  auto spent = database_.run(Access::Read,
                             "UPDATE quillon_invites SET used = used + 1 WHERE id = $1 AND "
                             "used < uses AND (expires = 0 OR expires > CAST($2 AS BIGINT)) "
                             "RETURNING id",
                             {id, std::to_string(now)});
  if (!spent) return std::unexpected(spent.error());
  return !spent->empty();
}

// The test used > 0 keeps the count from going below zero. An invite revoked meanwhile matches no
// row, and that counts as success.
std::expected<void, std::string> OwnStore::giveBackInvite(std::string_view id) const {
  auto given = database_.run(
      Access::Read, "UPDATE quillon_invites SET used = used - 1 WHERE id = $1 AND used > 0", {id});
  if (!given) return std::unexpected(given.error());
  return {};
}

}  // namespace ownstore
